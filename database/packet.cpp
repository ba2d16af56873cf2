// Packet reader, framing, the generic replies (OK, ERR, EOF), result-set metadata and the
// command messages. The connection-phase messages are in handshake_packets.cpp, result rows
// in rows.cpp.
#include "database/packet.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace database {

std::uint64_t PacketReader::Fixed(std::size_t width) {
  std::string_view bytes = Bytes(width);
  std::uint64_t value = 0;
  // Walks from the last byte to the first, so the first byte ends up lowest: 34 12 gives 0x1234. A
  // failed read leaves bytes empty, skips the loop and yields 0.
  for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | std::uint8_t(bytes[i]);
  return value;
}

std::string_view PacketReader::Bytes(std::size_t n) {
  // Compares with the bytes left instead of computing pos_ + n, which a huge length could wrap
  // around. pos_ never passes the end, so the subtraction can't underflow. Once failed_ is set,
  // each later read returns empty too.
  if (failed_ || n > data_.size() - pos_) {
    failed_ = true;
    return {};
  }
  std::string_view out = data_.substr(pos_, n);
  pos_ += n;
  return out;
}

std::string_view PacketReader::NulString() {
  if (failed_) return {};
  std::size_t end = data_.find('\0', pos_);
  if (end == std::string_view::npos) {
    failed_ = true;
    return {};
  }
  std::string_view out = data_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return out;
}

// int<lenenc>: < 0xFB is the value; 0xFC, 0xFD, 0xFE are followed by 2, 3, 8 bytes.
std::optional<std::uint64_t> PacketReader::LenEnc() {
  const std::uint8_t first = std::uint8_t(Fixed(1));
  // A failed read gives 0, not nullopt, so that callers don't take it for a NULL; ok() tells it
  // from a real 0.
  if (failed_) return 0;
  switch (first) {
    case 0xFB:
      return std::nullopt;
    case 0xFC:
      return Fixed(2);
    case 0xFD:
      return Fixed(3);
    case 0xFE:
      return Fixed(8);
    case 0xFF:
      failed_ = true;
      return 0;
    default:
      return first;
  }
}

std::optional<std::string_view> PacketReader::LenEncString() {
  std::optional<std::uint64_t> n = LenEnc();
  if (!n) return std::nullopt;
  // Checked while the length is still 64 bits wide: where size_t is narrower, the cast below could
  // turn an oversized length into a small one that fits.
  if (*n > remaining()) {
    failed_ = true;
    return std::string_view();
  }
  return Bytes(std::size_t(*n));
}

std::string_view PacketReader::Rest() { return Bytes(remaining()); }

void PutFixed(std::string& out, std::uint64_t value, std::size_t width) {
  // Low byte first, the mirror of PacketReader::Fixed. Bytes of value above width are dropped
  // without notice, so the caller picks a width that holds it.
  for (std::size_t i = 0; i < width; ++i) out.push_back(char((value >> (8 * i)) & 0xFF));
}

void PutLenEnc(std::string& out, std::uint64_t value) {
  // Bytes from 0xFB up are markers and can't stand for themselves: 250 is the single byte FA,
  // while 251 becomes FC FB 00.
  if (value < 0xFB) {
    out.push_back(char(value));
  } else if (value <= 0xFFFF) {
    out.push_back(char(0xFC));
    PutFixed(out, value, 2);
  } else if (value <= 0xFFFFFF) {
    out.push_back(char(0xFD));
    PutFixed(out, value, 3);
  } else {
    out.push_back(char(0xFE));
    PutFixed(out, value, 8);
  }
}

void PutLenEncString(std::string& out, std::string_view text) {
  PutLenEnc(out, text.size());
  out.append(text);
}

std::string FramePayload(std::string_view payload, std::uint8_t* sequence, std::size_t max_frame) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t n = std::min(max_frame, payload.size() - pos);
    PutFixed(out, n, 3);
    out.push_back(char((*sequence)++));
    out.append(payload.substr(pos, n));
    pos += n;
    // Only a frame shorter than max_frame ends the payload. With max_frame 4, 8 bytes go out as
    // frames of 4, 4 and 0, and 6 bytes as 4 and 2. An empty payload still gets one empty frame.
    // The sequence id is one byte and wraps from 255 to 0.
    if (n < max_frame) return out;
  }
}

std::string ServerError::Text() const {
  if (state.empty()) return fmt::format("Error {}: {}", code, message);
  return fmt::format("Error {} ({}): {}", code, state, message);
}

// ERR: 0xFF, code(2), ["#" state(5)], message.
base::Result<ServerError> DecodeError(std::string_view payload) {
  PacketReader r(payload);
  // Failing the reader here makes the reads below yield zero or empty, so the single ok() check at
  // the end also covers a wrong header.
  if (r.Fixed(1) != 0xFF) r.Fail();
  ServerError e;
  e.code = std::uint16_t(r.Fixed(2));
  // Three bytes are consumed by now, so payload[3] is the next unread one. remaining() is 0 after
  // a failure, which keeps the index inside the payload.
  if (r.remaining() > 0 && payload[3] == '#') {
    r.Bytes(1);
    e.state = std::string(r.Bytes(5));
  }
  e.message = std::string(r.Rest());
  if (!r.ok()) return base::Fail(std::string(kMalformedPacket));
  return e;
}

// OK: 0x00 (or 0xFE), affected rows, last insert id, status(2), warnings(2), info.
base::Result<OkPacket> DecodeOk(std::string_view payload) {
  PacketReader r(payload);
  const auto header = r.Fixed(1);
  if (header != 0x00 && header != 0xFE) r.Fail();
  OkPacket ok;
  ok.affected_rows = r.LenEnc().value_or(0);
  ok.last_insert_id = r.LenEnc().value_or(0);
  ok.status = std::uint16_t(r.Fixed(2));
  ok.warnings = std::uint16_t(r.Fixed(2));
  // Asks for ok() rather than done(), since the info text may follow and is left unread.
  if (!r.ok()) return base::Fail(std::string(kMalformedPacket));
  return ok;
}

// EOF: 0xFE, warnings(2), status(2). A bare 0xFE is an old server's EOF.
base::Result<std::uint16_t> DecodeEof(std::string_view payload) {
  if (!IsEofPacket(payload)) return base::Fail(std::string(kMalformedPacket));
  // Below 5 bytes there is no room for header, warnings and status, so the flags count as 0. From
  // 5 on, skipping 3 bytes leaves the two that Fixed reads, and no further check is needed.
  if (payload.size() < 5) return std::uint16_t(0);
  PacketReader r(payload.substr(3));
  return std::uint16_t(r.Fixed(2));
}

// COM_STMT_PREPARE_OK: 0x00, id(4), columns(2), params(2), filler(1), warnings(2).
base::Result<PrepareOk> DecodePrepareOk(std::string_view payload) {
  PacketReader r(payload);
  if (r.Fixed(1) != 0x00) r.Fail();
  PrepareOk ok;
  ok.statement_id = std::uint32_t(r.Fixed(4));
  ok.columns = std::uint16_t(r.Fixed(2));
  ok.params = std::uint16_t(r.Fixed(2));
  r.Bytes(3);  // filler, warning count
  // done() demands an exact fit of 12 bytes: 1 + 4 + 2 + 2 + 3. Trailing bytes are rejected as
  // well as missing ones.
  if (!r.done()) return base::Fail(std::string(kMalformedPacket));
  return ok;
}

base::Result<std::uint64_t> DecodeColumnCount(std::string_view payload) {
  PacketReader r(payload);
  std::optional<std::uint64_t> n = r.LenEnc();
  // The count must fill the whole payload. A NULL marker or a zero count opens no result set and
  // is rejected.
  if (!n || !r.done() || *n == 0) return base::Fail(std::string(kMalformedPacket));
  return *n;
}

// ColumnDefinition41: catalog, schema, table, org_table, name, org_name, 0x0C, charset(2),
// length(4), type(1), flags(2), decimals(1), filler(2).
base::Result<ColumnDefinition> DecodeColumnDefinition(std::string_view payload,
                                                      bool with_table_name) {
  PacketReader r(payload);
  std::string_view text[6];
  // Reads the six strings in wire order, so text[2] is the table and text[4] the name. They are
  // views into payload; the name is copied into the result below.
  for (auto& t : text) t = r.LenEncString().value_or("");
  ColumnDefinition c;
  c.name = with_table_name && !text[2].empty() ? fmt::format("{}.{}", text[2], text[4])
                                               : std::string(text[4]);
  r.LenEnc();  // length of the fixed fields, always 0x0C
  c.charset = std::uint16_t(r.Fixed(2));
  c.length = std::uint32_t(r.Fixed(4));
  c.type = std::uint8_t(r.Fixed(1));
  c.flags = std::uint16_t(r.Fixed(2));
  c.decimals = std::uint8_t(r.Fixed(1));
  r.Bytes(2);  // filler
  if (!r.done()) return base::Fail(std::string(kMalformedPacket));
  return c;
}
std::string EncodeCommand(std::uint8_t command, std::string_view argument) {
  std::string out(1, char(command));
  out.append(argument);
  return out;
}

// COM_STMT_EXECUTE: 0x17, id(4), flags(1), iterations(4)=1, NULL bitmap, bound flag 1,
// types (type, flags) per parameter, then the values.
std::string EncodeExecute(std::uint32_t statement_id, std::span<const Param> params) {
  std::string out(1, char(0x17));
  PutFixed(out, statement_id, 4);
  out.push_back('\0');
  PutFixed(out, 1, 4);
  // Without parameters the message ends here, at 1 + 4 + 1 + 4 = 10 bytes, with no bitmap, bound
  // flag or types.
  if (params.empty()) return out;
  // One bit per parameter, rounded up to whole bytes: 8 parameters take 1 byte, 9 take 2. The bits
  // stay zero because no parameter is sent as NULL.
  out.append((params.size() + 7) / 8, '\0');
  out.push_back('\1');
  for (const Param& p : params) {
    out.push_back(char(std::holds_alternative<std::string>(p) ? kTypeString : kTypeLongLong));
    out.push_back('\0');
  }
  // A second pass, because the types of all parameters precede the first value. Each value must
  // match the type written above: text is length-encoded, an integer takes 8 bytes in two's
  // complement, so -1 is eight FF bytes.
  for (const Param& p : params) {
    if (auto* text = std::get_if<std::string>(&p))
      PutLenEncString(out, *text);
    else
      PutFixed(out, std::uint64_t(std::get<std::int64_t>(p)), 8);
  }
  return out;
}

// The server sends no reply to this command, so nothing should be awaited after it.
std::string EncodeStmtClose(std::uint32_t statement_id) {
  std::string out(1, char(0x19));
  PutFixed(out, statement_id, 4);
  return out;
}

}  // namespace database
