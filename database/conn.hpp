// One connection to a server: the driver that owns the transport, frames packets with their
// sequence ids, runs the handshake (handshake.cpp) and the commands (conn.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "database/auth.hpp"
#include "database/dsn.hpp"
#include "database/packet.hpp"
#include "database/session.hpp"
#include "database/transport.hpp"

namespace database {

// MySQL's own ceiling for max_allowed_packet: no server sends a larger packet. Tests set it as
// the packet limit to leave only the reply budget in force.
inline constexpr std::size_t kMaxReadPacket = std::size_t(1) << 30;

// What one command's reply may hold in memory (packets plus per-value overhead) unless the
// DSN's maxAllowedPacket is larger: whatever a server sends, the client stays well under
// 128 MiB.
inline constexpr std::size_t kDefaultReplyBudget = std::size_t(64) << 20;

// The reply budget of a configuration: kDefaultReplyBudget, or maxAllowedPacket when the user
// raised it above that.
std::size_t ReplyBudget(const ClientConfig& config);

// Limits that tests shrink to exercise continuation frames and oversized packets. A zero
// limit takes the configuration's reply budget.
struct ConnLimits {
  std::size_t max_frame = 0xFFFFFF;
  std::size_t max_read = 0;  // one packet, continuation frames joined
  // Memory one command's reply may take (packets plus per-value overhead), so that a server
  // streaming rows or continuation frames without end cannot exhaust memory.
  std::size_t max_result = 0;
};

// One statement of a pipeline: its text and parameters, which must outlive the call.
struct PipelinedStatement {
  std::string_view sql;
  std::span<const Param> params;
};

class Connection {
 public:
  // Dials, reads the greeting, upgrades to TLS when configured, authenticates, settles the
  // packet size and applies charset and system variables.
  static base::Result<std::unique_ptr<Connection>> Open(const ClientConfig& config,
                                                        ConnLimits limits = {});
  // The same over an established transport (the dial step done by the caller).
  static base::Result<std::unique_ptr<Connection>> Handshake(std::unique_ptr<Transport> transport,
                                                             const ClientConfig& config,
                                                             ConnLimits limits = {});
  ~Connection();

  // A statement: plain text without parameters, else prepared (or interpolated when the
  // configuration asks for it).
  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params = {});
  // Runs the statements in order as Query would, but writes each together with the ones after
  // it and reads the answers in order (the server answers one connection's commands in the
  // order they arrive). Only a statement that is not yet prepared here makes the writing wait
  // for its prepare's answer, and the prepares of the statements after it that are not
  // prepared either go with it (kPrepareAhead at most). The answers come back in order; after a
  // failure that leaves the connection unusable, the answers stop with that failure.
  // before_answer(i), when given, is called before the client reads anything of statement i's
  // answers.
  std::vector<base::Result<QueryResult>> Pipeline(
      std::span<const PipelinedStatement> statements,
      const std::function<void(std::size_t)>& before_answer = {});
  base::Status Ping();
  // Whether an idle connection is still fit for reuse (see Transport::CheckIdle).
  base::Status CheckLiveness();
  bool Closed() const { return closed_; }
  // Closes the prepared statements and sends COM_QUIT, in one write, when the connection is
  // still fine; then closes.
  void Quit();
  // Closes the socket at once.
  void Close();

 private:
  Connection(std::unique_ptr<Transport> transport, const ClientConfig& config, ConnLimits limits);

  base::Status handshake();
  base::Status authenticate(std::string plugin, std::string scramble, bool tls);
  base::Status followAuthAnswers(std::unique_ptr<AuthPlugin> plugin, std::string scramble,
                                 const AuthContext& context);
  base::Result<std::string> switchPlugin(std::string_view packet, std::string& scramble,
                                         const AuthContext& context,
                                         std::unique_ptr<AuthPlugin>* plugin);
  base::Status settlePacketSize();
  base::Status applySessionSettings();
  base::Status applyCharset();
  base::Status applySystemVariables();

  base::Result<std::string> readPacket();
  base::Result<std::string> lostRead(const base::Error& cause);
  base::Result<std::string> refuseLarge(std::size_t limit);
  std::size_t packetLimit() const;
  // Closes the connection and classes the failure as a broken connection unless it already
  // has a kind.
  base::Error broken(base::Error cause);
  // Frames the payload with the running sequence id and writes it, after whatever is queued.
  base::Status writePacket(std::string_view payload);
  base::Status writeCommand(std::uint8_t command, std::string_view argument);
  // Frames a command (sequence from 0) behind the queued bytes without writing; returns the
  // sequence id its answer starts with.
  base::Result<std::uint8_t> queueCommand(std::string_view payload);
  base::Status flush();
  base::Error serverError(std::string_view packet);

  // Pipeline's steps (pipeline.cpp): the bookkeeping that queues statements and decides what
  // fails alone, and the I/O that writes the queue and reads one answer.
  struct PipelineState;
  base::Status queueStatements(std::span<const PipelinedStatement> statements, PipelineState& run);
  void queuePreparesAhead(std::span<const PipelinedStatement> statements, PipelineState& run);
  bool failUnqueued(std::span<const PipelinedStatement> statements, PipelineState& run);
  base::Status readNextAnswer(std::span<const PipelinedStatement> statements, PipelineState& run,
                              const std::function<void(std::size_t)>& before_answer);

  base::Result<QueryResult> textQuery(std::string_view sql);
  base::Result<QueryResult> preparedQuery(std::string_view sql, std::span<const Param> params);
  // The statement prepared for sql on this connection: from the cache, or prepared now.
  base::Result<PrepareOk> prepared(std::string_view sql);
  base::Result<PrepareOk> readPrepareAnswer();
  void remember(std::string_view sql, const PrepareOk& ok);
  // One result: OK, ERR, or a result set whose rows are binary (prepared) or text.
  base::Result<QueryResult> readResult(bool binary);
  base::Result<QueryResult> readOneResult(bool binary);
  base::Result<std::vector<ColumnDefinition>> readColumns(std::uint64_t count);
  base::Status readRows(QueryResult& result, bool binary);
  base::Status drainMoreResults(bool binary);
  base::Status chargeResult(std::size_t bytes);
  base::Result<QueryResult> refuseLocalFile();
  std::optional<std::string> interpolate(std::string_view sql, std::span<const Param> params) const;

  std::unique_ptr<Transport> transport_;
  const ClientConfig& config_;  // owned by the pool, which outlives its connections
  ConnLimits limits_;
  std::uint8_t sequence_ = 0;
  bool closed_ = false;
  std::uint32_t capabilities_ = 0;       // the server's, from the greeting
  std::uint16_t status_ = 0;             // server status flags of the last OK or EOF
  std::size_t result_bytes_ = 0;         // charged to the current command's results
  std::int64_t max_allowed_packet_ = 0;  // largest payload the client writes; 0 while opening
  // Prepared statements by their text, each with the use that last touched it. The least
  // recently used one is closed when the cache is full, so statements used once (the
  // one-row select of each table) do not pile up on the server.
  struct Cached {
    PrepareOk ok;
    std::uint64_t used = 0;
  };
  std::unordered_map<std::string, Cached> prepared_;
  std::uint64_t uses_ = 0;
  std::string unsent_;  // framed packets that go out with the next write
};

// Prepared statements one connection keeps at most.
inline constexpr std::size_t kPreparedCacheSize = 64;
// Prepares a pipeline writes ahead of their statements at most: room is left in the cache for
// the few statements every table uses, so that a prepare written ahead never closes another
// that still waits to execute.
inline constexpr std::size_t kPrepareAhead = kPreparedCacheSize - 8;

}  // namespace database
