// The connection driver: packet I/O with strict sequence checks, and the commands (text
// query, prepared statement, ping). The handshake is in handshake.cpp.
#include "database/conn.hpp"

#include <fmt/format.h>

#include "database/diag.hpp"

namespace database {

namespace {

base::Error failure(std::string_view text) { return base::Error(std::string(text)); }

}  // namespace

Connection::Connection(std::unique_ptr<Transport> transport, const ClientConfig& config,
                       ConnLimits limits)
    : transport_(std::move(transport)), config_(config), limits_(limits) {}

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (transport_) transport_->Close();
  closed_ = true;
}

void Connection::Quit() {
  if (!closed_) {
    sequence_ = 0;
    std::size_t written = 0;
    std::uint8_t seq = 0;
    (void)transport_->WriteAll(FramePayload(EncodeCommand(kComQuit), &seq, limits_.max_frame),
                               &written);
  }
  Close();
}

// A failed read leaves the stream at an unknown point: the connection is closed and the
// caller sees "invalid connection" after the diagnostic line.
base::Result<std::string> Connection::readPacket() {
  std::string payload;
  while (true) {
    char header[4];
    if (auto s = transport_->ReadFull(header, 4); !s) {
      MysqlLog(s.error().message());
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    const std::size_t length = std::size_t(std::uint8_t(header[0])) |
                               std::size_t(std::uint8_t(header[1])) << 8 |
                               std::size_t(std::uint8_t(header[2])) << 16;
    const std::uint8_t seq = std::uint8_t(header[3]);
    if (seq != sequence_) {
      Close();
      return base::Fail(seq > sequence_ ? "commands out of sync. Did you run multiple statements at once?"
                                        : "commands out of sync. You can't run this command now");
    }
    ++sequence_;
    if (length == 0 && payload.empty()) {
      MysqlLog(kMalformedPacket);
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    if (length > limits_.max_read - payload.size()) {
      MysqlLog(fmt::format("packet larger than {} bytes", limits_.max_read));
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    const std::size_t at = payload.size();
    payload.resize(at + length);
    if (auto s = transport_->ReadFull(payload.data() + at, length); !s) {
      MysqlLog(s.error().message());
      Close();
      return base::Fail(std::string(kInvalidConn));
    }
    if (length < limits_.max_frame) return payload;
  }
}

base::Status Connection::writePacket(std::string_view payload) {
  if (closed_) return base::Fail(std::string(kBadConn));
  if (max_allowed_packet_ > 0 && std::int64_t(payload.size()) > max_allowed_packet_) {
    return base::Fail("packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  }
  const std::string frames = FramePayload(payload, &sequence_, limits_.max_frame);
  std::size_t written = 0;
  if (auto s = transport_->WriteAll(frames, &written); !s) {
    Close();
    if (written == 0) {
      // Nothing reached the server, so the statement can safely go to another connection.
      MysqlLog(s.error().message());
      return base::Fail(std::string(kBadConn));
    }
    return s;
  }
  return {};
}

base::Status Connection::writeCommand(std::uint8_t command, std::string_view argument) {
  if (closed_) return base::Fail(std::string(kBadConn));
  sequence_ = 0;
  return writePacket(EncodeCommand(command, argument));
}

base::Error Connection::serverError(std::string_view packet) {
  auto e = DecodeError(packet);
  if (!e) return e.error();
  if (config_.RejectReadOnly && (e->code == 1290 || e->code == 1792)) {
    // A read-only server (a demoted primary): drop the connection so the pool dials anew.
    Close();
    return failure(kBadConn);
  }
  return failure(e->Text());
}

base::Status Connection::Ping() {
  if (auto s = writeCommand(kComPing, {}); !s) return s;
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto ok = DecodeOk(*packet);
  if (!ok || !IsOkPacket(*packet)) return base::Fail(std::string(kMalformedPacket));
  status_ = ok->status;
  return {};
}

base::Status Connection::CheckLiveness() {
  if (closed_) return base::Fail(std::string(kBadConn));
  return transport_->CheckIdle();
}

base::Result<QueryResult> Connection::Query(std::string_view sql, std::span<const Param> params) {
  if (params.empty()) return textQuery(sql);
  if (config_.InterpolateParams) {
    if (auto text = interpolate(sql, params)) return textQuery(*text);
  }
  return preparedQuery(sql, params);
}

base::Result<QueryResult> Connection::textQuery(std::string_view sql) {
  if (auto s = writeCommand(kComQuery, sql); !s) return base::Fail(s.error());
  return readResult(nullptr);
}

// Prepare, execute with the parameters bound, close. The statement is closed whatever the
// execution gave, as long as the connection is still usable.
base::Result<QueryResult> Connection::preparedQuery(std::string_view sql,
                                                    std::span<const Param> params) {
  if (auto s = writeCommand(kComStmtPrepare, sql); !s) return base::Fail(s.error());
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto ok = DecodePrepareOk(*packet);
  if (!ok) return Close(), base::Fail(ok.error());
  if (ok->params > 0) {
    if (auto p = readColumns(ok->params); !p) return base::Fail(p.error());
  }
  std::vector<ColumnDefinition> columns;
  if (ok->columns > 0) {
    auto c = readColumns(ok->columns);
    if (!c) return base::Fail(c.error());
    columns = std::move(*c);
  }
  base::Result<QueryResult> result =
      base::Fail(fmt::format("sql: expected {} arguments, got {}", ok->params, params.size()));
  if (ok->params == params.size()) {
    sequence_ = 0;
    if (auto s = writePacket(EncodeExecute(ok->statement_id, params)); !s) return base::Fail(s.error());
    result = readResult(&columns);
  }
  if (!closed_) {
    sequence_ = 0;
    if (auto s = writePacket(EncodeStmtClose(ok->statement_id)); !s && result) {
      return base::Fail(s.error());
    }
  }
  return result;
}

base::Result<std::vector<ColumnDefinition>> Connection::readColumns(std::uint64_t count) {
  std::vector<ColumnDefinition> columns;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto packet = readPacket();
    if (!packet) return base::Fail(packet.error());
    auto column = DecodeColumnDefinition(*packet, config_.ColumnsWithAlias);
    if (!column) return Close(), base::Fail(column.error());
    columns.push_back(std::move(*column));
  }
  auto eof = readPacket();
  if (!eof) return base::Fail(eof.error());
  if (!IsEofPacket(*eof)) return Close(), base::Fail(std::string(kMalformedPacket));
  return columns;
}

// OK, ERR, LOCAL INFILE request, or a result set: column count, definitions, EOF, rows, EOF.
base::Result<QueryResult> Connection::readResult(const std::vector<ColumnDefinition>* binary) {
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  QueryResult result;
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  if (IsOkPacket(*packet)) {
    auto ok = DecodeOk(*packet);
    if (!ok) return Close(), base::Fail(ok.error());
    status_ = ok->status;
  } else if (std::uint8_t((*packet)[0]) == 0xFB) {
    return refuseLocalFile();
  } else {
    auto count = DecodeColumnCount(*packet);
    if (!count) return Close(), base::Fail(count.error());
    auto columns = readColumns(*count);
    if (!columns) return base::Fail(columns.error());
    result.columns = std::move(*columns);
    if (auto s = readRows(result, binary != nullptr); !s) return base::Fail(s.error());
  }
  if (auto s = drainMoreResults(); !s) return base::Fail(s.error());
  return result;
}

base::Status Connection::readRows(QueryResult& result, bool binary) {
  while (true) {
    auto packet = readPacket();
    if (!packet) return base::Fail(packet.error());
    if (IsEofPacket(*packet)) {
      status_ = DecodeEof(*packet).value_or(0);
      return {};
    }
    if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
    auto row = binary ? DecodeBinaryRow(*packet, result.columns)
                      : DecodeTextRow(*packet, result.columns.size());
    if (!row) return Close(), base::Fail(row.error());
    result.rows.push_back(std::move(*row));
  }
}

base::Status Connection::drainMoreResults() {
  while (status_ & kStatusMoreResults) {
    status_ = 0;
    auto more = readResult(nullptr);
    if (!more) return base::Fail(more.error());
  }
  return {};
}

// The client sends no local files, whatever the server asks: an empty packet tells it so,
// and its answer is read to keep the connection in step.
base::Result<QueryResult> Connection::refuseLocalFile() {
  const std::string refused = "LOCAL INFILE request refused: this client never sends local files";
  if (auto s = writePacket({}); !s) return base::Fail(s.error());
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsOkPacket(*packet)) {
    if (auto ok = DecodeOk(*packet)) status_ = ok->status;
  } else if (!IsErrPacket(*packet)) {
    Close();
  }
  return base::Fail(refused);
}

// Parameters written into the text, as the server's own escaping expects; nullopt when the
// placeholders and parameters do not match, so the statement goes the prepared way.
std::optional<std::string> Connection::interpolate(std::string_view sql,
                                                   std::span<const Param> params) const {
  std::string out;
  std::size_t next = 0;
  for (char c : sql) {
    if (c != '?') {
      out.push_back(c);
      continue;
    }
    if (next == params.size()) return std::nullopt;
    const Param& p = params[next++];
    if (auto* n = std::get_if<std::int64_t>(&p)) {
      out += std::to_string(*n);
      continue;
    }
    out.push_back('\'');
    for (char ch : std::get<std::string>(p)) {
      if (status_ & kStatusNoBackslashEscapes) {
        if (ch == '\'') out.push_back('\'');
        out.push_back(ch);
        continue;
      }
      switch (ch) {
        case '\0': out += "\\0"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\x1a': out += "\\Z"; break;
        case '\'': out += "\\'"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out.push_back(ch);
      }
    }
    out.push_back('\'');
  }
  if (next != params.size() || std::int64_t(out.size()) + 4 > max_allowed_packet_) return std::nullopt;
  return out;
}

}  // namespace database
