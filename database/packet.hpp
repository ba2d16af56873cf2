// The MySQL client/server protocol's messages as pure encoders and decoders over byte
// strings. Nothing here touches a socket: the connection driver (conn.cpp) feeds payloads in
// and writes the encoded payloads out. Every decoder checks every length against the end of
// its payload and rejects what does not fit with "malformed packet".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/values.hpp"

namespace database {

inline constexpr std::string_view kMalformedPacket = "malformed packet";
inline constexpr std::string_view kInvalidConn = "invalid connection";
inline constexpr std::string_view kBadConn = "driver: bad connection";

// The two connection failures that the pool and the session decide on, with their kinds.
inline base::Error BadConnError() {
  return base::Error(std::string(kBadConn), base::ErrorKind::kBadConnection);
}
inline base::Error InvalidConnError() {
  return base::Error(std::string(kInvalidConn), base::ErrorKind::kInvalidConnection);
}

// Capability flags of the handshake.
enum Capability : std::uint32_t {
  kClientLongPassword = 1,
  kClientFoundRows = 2,
  kClientLongFlag = 4,
  kClientConnectWithDB = 8,
  kClientLocalFiles = 0x80,  // never set: the client sends no local files
  kClientProtocol41 = 0x200,
  kClientSSL = 0x800,
  kClientTransactions = 0x2000,
  kClientSecureConn = 0x8000,
  kClientMultiStatements = 0x10000,
  kClientMultiResults = 0x20000,
  kClientPluginAuth = 0x80000,
  kClientConnectAttrs = 0x100000,
  kClientPluginAuthLenEncData = 0x200000,
};

inline constexpr std::uint16_t kStatusMoreResults = 0x0008;
inline constexpr std::uint16_t kStatusNoBackslashEscapes = 0x0200;

// Sequential reader over one payload. A read past the end yields zero or empty and marks
// the reader failed, so a decoder reads its fields and checks ok() once.
class PacketReader {
 public:
  explicit PacketReader(std::string_view data) : data_(data) {}

  std::uint64_t Fixed(std::size_t width);  // little-endian, width 1..8
  std::string_view Bytes(std::size_t n);
  std::string_view NulString();  // up to a NUL, which is consumed; fails without one
  // Length-encoded integer; nullopt for the NULL marker 0xFB. 0xFF fails the reader.
  std::optional<std::uint64_t> LenEnc();
  // Length-encoded string; nullopt for NULL.
  std::optional<std::string_view> LenEncString();
  std::string_view Rest();

  std::size_t remaining() const { return failed_ ? 0 : data_.size() - pos_; }
  bool ok() const { return !failed_; }
  bool done() const { return !failed_ && pos_ == data_.size(); }
  void Fail() { failed_ = true; }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

void PutFixed(std::string& out, std::uint64_t value, std::size_t width);
void PutLenEnc(std::string& out, std::uint64_t value);
void PutLenEncString(std::string& out, std::string_view text);

// Splits one payload into frames of at most max_frame payload bytes each, with their
// headers and sequence ids from *sequence on (advanced past the last frame). A payload that
// fills its last frame exactly is followed by an empty frame.
std::string FramePayload(std::string_view payload, std::uint8_t* sequence,
                         std::size_t max_frame = 0xFFFFFF);

struct Greeting {
  std::uint8_t protocol = 0;
  std::string server_version;
  std::uint32_t connection_id = 0;
  std::string scramble;  // auth data, without the trailing NUL
  std::uint32_t capabilities = 0;
  std::uint8_t charset = 0;
  std::uint16_t status = 0;
  std::string plugin;  // empty when the server names none
};

// A server ERR packet as the user sees it: "Error %d (%s): %s" or "Error %d: %s".
struct ServerError {
  std::uint16_t code = 0;
  std::string state;
  std::string message;
  std::string Text() const;
};

struct OkPacket {
  std::uint64_t affected_rows = 0;
  std::uint64_t last_insert_id = 0;
  std::uint16_t status = 0;
  std::uint16_t warnings = 0;
};

struct PrepareOk {
  std::uint32_t statement_id = 0;
  std::uint16_t columns = 0;
  std::uint16_t params = 0;
};

inline bool IsErrPacket(std::string_view p) { return !p.empty() && std::uint8_t(p[0]) == 0xFF; }
inline bool IsOkPacket(std::string_view p) { return !p.empty() && p[0] == 0x00; }
inline bool IsEofPacket(std::string_view p) {
  return !p.empty() && std::uint8_t(p[0]) == 0xFE && p.size() < 9;
}

base::Result<Greeting> DecodeGreeting(std::string_view payload);
base::Result<ServerError> DecodeError(std::string_view payload);
base::Result<OkPacket> DecodeOk(std::string_view payload);
// Status flags of an EOF packet.
base::Result<std::uint16_t> DecodeEof(std::string_view payload);
base::Result<PrepareOk> DecodePrepareOk(std::string_view payload);
base::Result<ColumnDefinition> DecodeColumnDefinition(std::string_view payload,
                                                      bool with_table_name = false);
base::Result<Row> DecodeTextRow(std::string_view payload, std::size_t columns);
base::Result<Row> DecodeBinaryRow(std::string_view payload,
                                  const std::vector<ColumnDefinition>& columns);
// The column count that opens a result set.
base::Result<std::uint64_t> DecodeColumnCount(std::string_view payload);

struct HandshakeResponse {
  std::uint32_t capabilities = 0;
  std::uint32_t max_packet = 0;
  std::uint8_t collation = 0;
  std::string user;
  std::string auth_response;
  std::string database;  // sent when capabilities has kClientConnectWithDB
  std::string plugin;
  std::vector<std::pair<std::string, std::string>> attributes;
};

std::string EncodeHandshakeResponse(const HandshakeResponse& response);

struct AuthSwitch {
  std::string plugin;
  // The new scramble or plugin data; none: keep the greeting's scramble.
  std::optional<std::string> data;
};
base::Result<AuthSwitch> DecodeAuthSwitch(std::string_view payload);
std::string EncodeSSLRequest(std::uint32_t capabilities, std::uint32_t max_packet,
                             std::uint8_t collation);
std::string EncodeCommand(std::uint8_t command, std::string_view argument = {});
std::string EncodeExecute(std::uint32_t statement_id, std::span<const Param> params);
std::string EncodeStmtClose(std::uint32_t statement_id);

inline constexpr std::uint8_t kComQuit = 0x01;
inline constexpr std::uint8_t kComQuery = 0x03;
inline constexpr std::uint8_t kComPing = 0x0E;
inline constexpr std::uint8_t kComStmtPrepare = 0x16;

}  // namespace database
