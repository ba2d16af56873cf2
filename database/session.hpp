// The open MySQL session that the rest of the tool reads the schema through: its parsed
// connection settings, the server version, the capabilities derived from it, a connection
// pool and the error-level session logger.
//
// This header is the contract between the session layer and its users (catalogue reads,
// front end, generator). The wire client, the pool and the DSN parser live behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/dialect.hpp"
#include "database/values.hpp"
#include "records/session_logger.hpp"

namespace database {

struct SessionCapabilities {
  bool DatetimePrecisionSupported = true;
  bool NullTextMeansNoDefault = false;
  // MariaDB from 10.2.7 on reports a text default as the SQL literal that writes it ('it''s');
  // MySQL, TiDB and older MariaDB report the value itself.
  bool DefaultsAsLiterals = false;
};

// What the schema lookup of the catalogue reads answered last: the database the session has
// selected ("" when none) and the schema the reads use.
struct SchemaLookupMemo {
  std::string selected;
  std::string current;
};

// Derives the capabilities from the server's version text.
SessionCapabilities CapabilitiesFromVersion(std::string_view version);

// What the catalogue reads run on: statements, the server's capabilities, the logger that
// traces a failed read, and the memo of the last schema lookup. The open session implements it,
// and so do the stand-ins that read ahead of the run and replay what was read, and the tests'
// doubles; none of them holds a pool or settings that it cannot fill.
class Session {
 public:
  virtual ~Session() = default;

  // Runs a statement and reads all of its rows and its column definitions. A failure is
  // returned and traced by the logger, naming where.
  virtual base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params = {},
                                          CallSite where = std::source_location::current()) = 0;
  // Runs a statement and reads at most one row; nullopt when there is none. Not traced.
  virtual base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                                    std::span<const Param> params = {}) = 0;
  virtual base::Status Ping() = 0;

  virtual const SessionCapabilities& Capabilities() const = 0;
  virtual const SessionLogger& Logger() const = 0;

  // The last schema lookup's answers, kept so that reads sent ahead can carry the values the
  // session already knows. Stand-ins pass them on to the real session.
  virtual void NoteSchemaLookup(const SchemaLookupMemo& lookup) = 0;
  virtual std::optional<SchemaLookupMemo> LastSchemaLookup() const = 0;
};

class Pool;           // connection pool (database/pool.hpp)
class PoolLease;      // one pooled connection held for a run of statements
class Connection;     // one connection to the server (database/conn.hpp)
struct ClientConfig;  // parsed DSN (database/dsn.hpp)

// The open MySQL session over a connection pool.
class DatabaseSession final : public Session, public Database {
 public:
  DatabaseSession(std::shared_ptr<ClientConfig> config, std::unique_ptr<Pool> pool);
  ~DatabaseSession() override;

  // Every statement is taken as a read: one whose connection broke halfway is run once more on
  // a fresh connection (Pool::RunRead).
  base::Result<QueryResult> Query(std::string_view sql, std::span<const Param> params = {},
                                  CallSite where = std::source_location::current()) override;
  base::Result<std::optional<Row>> QueryRow(std::string_view sql,
                                            std::span<const Param> params = {}) override;
  // Pings the pooled connection.
  base::Status Ping() override;

  // Table list of the current schema (catalogue read), for the front end.
  base::Result<std::vector<std::string>> GetTables(
      CallSite where = std::source_location::current()) override;

  const std::string& ServerVersion() const { return server_version_; }
  const SessionCapabilities& Capabilities() const override { return capabilities_; }
  const SessionLogger& Logger() const override { return logger_; }
  Dialect Kind() const override { return Dialect::MySQL; }

  void SetServerVersion(std::string version);

  void NoteSchemaLookup(const SchemaLookupMemo& lookup) override;
  std::optional<SchemaLookupMemo> LastSchemaLookup() const override;

  // The time the opening ping took: the round trip to the server.
  std::chrono::nanoseconds RoundTrip() const { return round_trip_; }
  void SetRoundTrip(std::chrono::nanoseconds round_trip) { round_trip_ = round_trip; }

  // Quits the pooled connections; a later statement dials anew.
  void Close() override;

  // While the returned hold lives, the session's statements share one connection, checked for
  // liveness once when it is taken from idle rather than before every statement. Holds do not
  // nest; the session is used from one thread.
  class ConnectionHold {
   public:
    ~ConnectionHold();
    ConnectionHold(ConnectionHold&&) = delete;

   private:
    friend class DatabaseSession;
    ConnectionHold(DatabaseSession* session, std::unique_ptr<PoolLease> lease);
    DatabaseSession* session_;
    std::unique_ptr<PoolLease> lease_;
  };
  [[nodiscard]] ConnectionHold HoldConnection();

  // The pool behind the session.
  Pool* ConnectionPool() const { return pool_.get(); }

 private:
  std::shared_ptr<ClientConfig> config_;
  base::Status run(const std::function<base::Status(Connection&)>& operation);
  base::Status runRead(const std::function<base::Status(Connection&)>& operation);

  std::unique_ptr<Pool> pool_;
  PoolLease* held_ = nullptr;  // the active ConnectionHold's lease
  std::string server_version_;
  SessionCapabilities capabilities_;
  mutable std::mutex memo_mu_;
  std::optional<SchemaLookupMemo> memo_;
  std::chrono::nanoseconds round_trip_{0};
  SessionLogger logger_{SessionLogger::Level::Error};
};

// Parses the DSN, opens the session, reads the server version and pings. Every failure is
// "failed to connect with dsn: " + cause.
base::Result<std::unique_ptr<DatabaseSession>> ConnectDSN(std::string_view dsn);

}  // namespace database
