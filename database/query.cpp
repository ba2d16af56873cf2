// Statements on a connection: text queries, prepared statements with binary rows, result
// sets, further results of multiple statements, and the client-side parameter writing of
// interpolateParams.
#include <fmt/format.h>

#include <algorithm>

#include "database/conn.hpp"

namespace database {

namespace {

// What a decoded row costs beyond its value bytes: its slot in the row list (counted twice,
// for the list's growth), its own value array, and a heap block for every value.
std::size_t rowOverhead(std::size_t columns) {
  constexpr std::size_t kHeapBlock = 32;  // allocator bookkeeping and rounding
  return 2 * sizeof(Row) + kHeapBlock + columns * (sizeof(Value) + kHeapBlock);
}

}  // namespace

base::Result<QueryResult> Connection::Query(std::string_view sql, std::span<const Param> params) {
  if (params.empty()) return textQuery(sql);
  if (config_.InterpolateParams) {
    if (auto text = interpolate(sql, params)) return textQuery(*text);
  }
  return preparedQuery(sql, params);
}

base::Result<QueryResult> Connection::textQuery(std::string_view sql) {
  if (auto s = writeCommand(kComQuery, sql); !s) return base::Fail(s.error());
  return readResult(false);
}

// Execute with the parameters bound, on the statement this connection has prepared for the
// text (prepared now when it has none). The statement stays prepared for the next use.
base::Result<QueryResult> Connection::preparedQuery(std::string_view sql,
                                                    std::span<const Param> params) {
  auto ok = prepared(sql);
  if (!ok) return base::Fail(ok.error());
  if (ok->params != params.size()) {
    return base::Fail(fmt::format("sql: expected {} arguments, got {}", ok->params, params.size()));
  }
  sequence_ = 0;
  result_bytes_ = 0;
  if (auto s = writePacket(EncodeExecute(ok->statement_id, params)); !s) {
    return base::Fail(s.error());
  }
  return readResult(true);
}

base::Result<PrepareOk> Connection::prepared(std::string_view sql) {
  if (auto it = prepared_.find(std::string(sql)); it != prepared_.end()) {
    it->second.used = ++uses_;
    return it->second.ok;
  }
  if (auto s = writeCommand(kComStmtPrepare, sql); !s) return base::Fail(s.error());
  auto ok = readPrepareAnswer();
  if (ok) remember(sql, *ok);
  return ok;
}

// Keeps a fresh statement, closing the least recently used one when the cache is full. The
// close has no answer, so it waits in the queue for the next command's write.
void Connection::remember(std::string_view sql, const PrepareOk& ok) {
  if (prepared_.size() >= kPreparedCacheSize) {
    auto oldest = std::min_element(prepared_.begin(), prepared_.end(),
                                   [](auto& a, auto& b) { return a.second.used < b.second.used; });
    std::uint8_t seq = 0;
    unsent_ +=
        FramePayload(EncodeStmtClose(oldest->second.ok.statement_id), &seq, limits_.max_frame);
    prepared_.erase(oldest);
  }
  prepared_[std::string(sql)] = Cached{ok, ++uses_};
}

// The answer to COM_STMT_PREPARE: PREPARE_OK, then the parameter and column definitions,
// which the execution's own result set repeats.
base::Result<PrepareOk> Connection::readPrepareAnswer() {
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  auto ok = DecodePrepareOk(*packet);
  if (!ok) return base::Fail(broken(ok.error()));
  for (std::uint64_t count : {std::uint64_t(ok->params), std::uint64_t(ok->columns)}) {
    if (count == 0) continue;
    if (auto defs = readColumns(count); !defs) return base::Fail(defs.error());
  }
  return ok;
}

base::Result<std::vector<ColumnDefinition>> Connection::readColumns(std::uint64_t count) {
  std::vector<ColumnDefinition> columns;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto packet = readPacket();
    if (!packet) return base::Fail(packet.error());
    if (auto s = chargeResult(packet->size() + sizeof(ColumnDefinition)); !s) {
      return base::Fail(s.error());
    }
    auto column = DecodeColumnDefinition(*packet, config_.ColumnsWithAlias);
    if (!column) return base::Fail(broken(column.error()));
    columns.push_back(std::move(*column));
  }
  auto eof = readPacket();
  if (!eof) return base::Fail(eof.error());
  if (!IsEofPacket(*eof)) return base::Fail(broken(base::Error(std::string(kMalformedPacket))));
  return columns;
}

// The first result, then the further results of multiple statements, which are read and
// dropped.
base::Result<QueryResult> Connection::readResult(bool binary) {
  auto result = readOneResult(binary);
  if (!result) return result;
  if (auto s = drainMoreResults(binary); !s) return base::Fail(s.error());
  return result;
}

// OK, ERR, LOCAL INFILE request, or a result set: column count, definitions, EOF, rows, EOF.
base::Result<QueryResult> Connection::readOneResult(bool binary) {
  auto packet = readPacket();
  if (!packet) return base::Fail(packet.error());
  QueryResult result;
  if (IsErrPacket(*packet)) return base::Fail(serverError(*packet));
  if (IsOkPacket(*packet)) {
    auto ok = DecodeOk(*packet);
    if (!ok) return base::Fail(broken(ok.error()));
    status_ = ok->status;
  } else if (std::uint8_t((*packet)[0]) == 0xFB) {
    return refuseLocalFile();
  } else {
    auto count = DecodeColumnCount(*packet);
    if (!count) return base::Fail(broken(count.error()));
    auto columns = readColumns(*count);
    if (!columns) return base::Fail(columns.error());
    result.columns = std::move(*columns);
    if (auto s = readRows(result, binary); !s) return base::Fail(s.error());
  }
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
    const std::size_t overhead = rowOverhead(result.columns.size());
    if (auto s = chargeResult(packet->size() + overhead); !s) return s;
    auto row = binary ? DecodeBinaryRow(*packet, result.columns)
                      : DecodeTextRow(*packet, result.columns.size());
    if (!row) return base::Fail(broken(row.error()));
    result.rows.push_back(std::move(*row));
  }
}

base::Status Connection::chargeResult(std::size_t bytes) {
  result_bytes_ += bytes;
  if (result_bytes_ <= limits_.max_result) return {};
  // The rest of the result is still on the wire, so the connection cannot be reused.
  Close();
  return base::Fail(fmt::format("result set larger than {} bytes", limits_.max_result),
                    base::ErrorKind::kTooLarge);
}

// One result after another, in a loop rather than by recursion, and each charged to the
// command: a server that announces further results without end runs into the budget instead
// of exhausting the stack.
base::Status Connection::drainMoreResults(bool binary) {
  while (status_ & kStatusMoreResults) {
    status_ = 0;
    if (auto s = chargeResult(sizeof(QueryResult) + 64); !s) return s;
    auto more = readOneResult(binary);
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
        case '\0':
          out += "\\0";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\x1a':
          out += "\\Z";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          out.push_back(ch);
      }
    }
    out.push_back('\'');
  }
  if (next != params.size()) return std::nullopt;
  if (std::int64_t(out.size()) + 4 > max_allowed_packet_) return std::nullopt;
  return out;
}

}  // namespace database
