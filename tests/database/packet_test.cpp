/*
 * Checks the encoding and decoding of protocol packets on byte strings alone, with no socket.
 * Decoder tests build a valid packet by hand or with the writing helpers and compare the decoded
 * fields; several then cut the packet at successive lengths or add a byte, to show that a wrong
 * length is refused. Encoder tests compare the whole output with bytes written out by hand, turned
 * to hex so that a mismatch can be read. The tests share builders but no changing state, so they
 * can run in any order.
 */
#include "database/packet.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace database {
namespace {

using namespace std::literals;

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, because a negative char from 0x80 up would index outside the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// A MariaDB 10.11 greeting: protocol 10, "5.5.5-10.11.6-MariaDB", connection 7, a 20-byte
// scramble "abcdefghijklmnopqrst", all the usual capabilities, plugin mysql_native_password.
std::string Greeting(std::uint8_t protocol = 10, std::uint32_t caps = 0xF7FEFFFF) {
  std::string g(1, char(protocol));
  g += "5.5.5-10.11.6-MariaDB"s + '\0';
  PutFixed(g, 7, 4);
  g += "abcdefgh"s + '\0';
  // The capabilities travel in two halves, with the collation and status between them: by default
  // 0xFFFF here and 0xF7FE further on.
  PutFixed(g, caps & 0xFFFF, 2);
  g += char(45);
  PutFixed(g, 2, 2);
  PutFixed(g, caps >> 16, 2);
  // The scramble length counts its closing zero: 8 bytes sent earlier, 12 below, and 1.
  g += char(21);
  g += std::string(10, '\0');
  g += "ijklmnopqrst"s + '\0';
  g += "mysql_native_password"s + '\0';
  return g;
}

TEST(Packet, LengthEncodedIntegersRoundTrip) {
  // Values sit on both sides of each size change. Up to 250 the byte is the value; from 251 a
  // marker precedes 2, 3 or 8 bytes, hence sizes 1, 3, 4 and 9.
  const std::uint64_t values[] = {0, 250, 251, 0xFFFF, 0x10000, 0xFFFFFF, 0x1000000, ~0ull};
  const std::size_t sizes[] = {1, 1, 3, 3, 4, 4, 9, 9};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    SCOPED_TRACE(values[i]);
    std::string out;
    PutLenEnc(out, values[i]);
    EXPECT_EQ(out.size(), sizes[i]);
    PacketReader r(out);
    EXPECT_EQ(r.LenEnc(), values[i]);
    EXPECT_TRUE(r.done());
  }
  // 0xFB stands for NULL and gives no value. Failures are recorded in the reader, so a caller has
  // to ask ok() after reading.
  PacketReader null("\xFB"sv);
  EXPECT_EQ(null.LenEnc(), std::nullopt);
  PacketReader invalid("\xFF"sv);
  invalid.LenEnc();
  EXPECT_FALSE(invalid.ok());
  PacketReader short_value("\xFD\x01\x02"sv);
  short_value.LenEnc();
  EXPECT_FALSE(short_value.ok());
  PacketReader long_string(
      "\x05"
      "abc"sv);
  long_string.LenEncString();
  EXPECT_FALSE(long_string.ok());
}

TEST(Packet, FramesSplitAtTheFrameSizeWithATrailingEmptyFrame) {
  std::uint8_t seq = 0;
  // Ten bytes in frames of four give 4, 4 and 2, numbered 0 to 2, and seq is left at the next free
  // number.
  EXPECT_EQ(Hex(FramePayload("0123456789", &seq, 4)), Hex("\x04\x00\x00\x00"
                                                          "0123"
                                                          "\x04\x00\x00\x01"
                                                          "4567"
                                                          "\x02\x00\x00\x02"
                                                          "89"s));
  EXPECT_EQ(seq, 3);
  // The sequence number is one byte and wraps from 255 to 0. A payload that exactly fills its last
  // frame needs an empty one after it, or the reader would wait for more.
  seq = 255;
  EXPECT_EQ(Hex(FramePayload("01234567", &seq, 4)), Hex("\x04\x00\x00\xFF"
                                                        "0123"
                                                        "\x04\x00\x00\x00"
                                                        "4567"
                                                        "\x00\x00\x00\x01"s));
  seq = 0;
  EXPECT_EQ(Hex(FramePayload("", &seq)), "00000000");
}

TEST(Packet, DecodesAGreeting) {
  auto g = DecodeGreeting(Greeting());
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->server_version, "5.5.5-10.11.6-MariaDB");
  EXPECT_EQ(g->connection_id, 7u);
  EXPECT_EQ(g->scramble, "abcdefghijklmnopqrst");
  EXPECT_EQ(g->capabilities, 0xF7FEFFFFu);
  EXPECT_EQ(g->plugin, "mysql_native_password");
}

TEST(Packet, RejectsBadGreetings) {
  struct Case {
    const char* name;
    std::string payload;
    const char* error;
  };
  const Case cases[] = {
      {"protocol 9", Greeting(9),
       "unsupported protocol version 9. Version 10 or higher is required"},
      {"no 4.1", Greeting(10, 0xF7FEFFFF & ~0x200u),
       "MySQL server does not support required protocol 41+"},
      {"empty", "", "malformed packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = DecodeGreeting(c.payload);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), c.error);
  }
  // A truncated greeting decodes only where an older server's shorter greeting would end
  // (after the low capabilities, after the reserved bytes, or inside the plugin name);
  // anywhere else it is a malformed packet.
  const std::string full = Greeting();
  // The low capabilities end at 38 (1 + 22 + 4 + 9 + 2), the reserved bytes at 54 and the scramble
  // at 67, where the plugin name starts.
  for (std::size_t n = 0; n + 1 < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto g = DecodeGreeting(full.substr(0, n));
    if (n == 38 || n == 54 || n >= 67) {
      EXPECT_TRUE(g);
    } else {
      ASSERT_FALSE(g);
      EXPECT_EQ(g.error().message(), "malformed packet");
    }
  }
}

TEST(Packet, ServerErrorsReadAsTheUserSeesThem) {
  // After the 0xFF marker comes the code, low byte first: 0x15 0x04 is 1045. A "#" introduces five
  // characters of state; without it the message starts at once, as in the next case.
  auto with_state = DecodeError("\xFF\x15\x04#28000Access denied for user 'x'@'localhost'"s);
  ASSERT_TRUE(with_state);
  EXPECT_EQ(with_state->Text(), "Error 1045 (28000): Access denied for user 'x'@'localhost'");
  auto without = DecodeError("\xFF\x19\x04Unknown database 'nope'"s);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Text(), "Error 1049: Unknown database 'nope'");
  EXPECT_FALSE(DecodeError("\xFF\x15"s));
}

std::string ColumnPacket(std::string_view name, std::uint8_t type, std::uint16_t flags,
                         std::uint16_t charset) {
  std::string p;
  // The strings are catalogue, schema, table, original table, name and original name. The 0x0C
  // after them is the length of the fixed part: 2 + 4 + 1 + 2 + 1 + 2.
  for (std::string_view part : {"def"sv, "shop"sv, "t"sv, "t"sv, name, name})
    PutLenEncString(p, part);
  p += '\x0C';
  PutFixed(p, charset, 2);
  PutFixed(p, 11, 4);
  p += char(type);
  PutFixed(p, flags, 2);
  p += '\x02';
  p += "\0\0"s;
  return p;
}

TEST(Packet, DecodesColumnDefinitions) {
  auto c = DecodeColumnDefinition(ColumnPacket("price", 0xF6, 0x21, 63));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "price");
  EXPECT_EQ(c->type, 0xF6);
  EXPECT_EQ(c->flags, 0x21);
  EXPECT_EQ(c->charset, 63);
  EXPECT_EQ(c->length, 11u);
  EXPECT_EQ(c->decimals, 2);
  // The flag asks for the table alias in front of the column name.
  auto aliased = DecodeColumnDefinition(ColumnPacket("price", 0xF6, 0, 63), true);
  ASSERT_TRUE(aliased);
  EXPECT_EQ(aliased->name, "t.price");
  const std::string full = ColumnPacket("price", 0xF6, 0, 63);
  EXPECT_FALSE(DecodeColumnDefinition(full + "x"));
  for (std::size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE(n);
    auto cut = DecodeColumnDefinition(full.substr(0, n));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message(), "malformed packet");
  }
}

TEST(Packet, DecodesPrepareOkOkAndEof) {
  // Exactly 12 bytes: a zero, the id in 4, columns and parameters in 2 each, a filler and 2 for
  // warnings. Both 13 and 11 bytes are refused.
  const std::string prepare = "\x00\x07\x00\x00\x00\x02\x00\x03\x00\x00\x00\x00"s;
  auto ok = DecodePrepareOk(prepare);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->statement_id, 7u);
  EXPECT_EQ(ok->columns, 2);
  EXPECT_EQ(ok->params, 3);
  EXPECT_FALSE(DecodePrepareOk(prepare + "x"));
  EXPECT_FALSE(DecodePrepareOk(prepare.substr(0, 11)));
  // The insert id is 0xFC followed by 0x00 0x01, so 256, which shows that both counters are
  // length-encoded.
  auto reply = DecodeOk("\x00\x01\xFC\x00\x01\x08\x02\x00\x00info"s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->affected_rows, 1u);
  EXPECT_EQ(reply->last_insert_id, 256u);
  EXPECT_EQ(reply->status, 0x0208);
  EXPECT_EQ(DecodeEof("\xFE\x00\x00\x08\x00"s).value_or(0), kStatusMoreResults);
  EXPECT_FALSE(DecodeEof("\xFE" + std::string(9, '\0')));  // that long, it is a row
}

TEST(Packet, TextRowsHoldNullsAndRejectStrayBytes) {
  auto row = DecodeTextRow(
      "\x01"
      "a\xFB\x00"s,
      3);
  ASSERT_TRUE(row);
  ASSERT_EQ(row->size(), 3u);
  EXPECT_EQ((*row)[0], "a");
  EXPECT_EQ((*row)[1], std::nullopt);
  EXPECT_EQ((*row)[2], "");
  // Read as two columns: a byte left over, a value shorter than its length, a length with no
  // value, and an invalid marker.
  for (std::string bad : {"\x01"
                          "a\x00\x00"s,
                          "\x05"
                          "ab"s,
                          "\x01"s, "\xFF"s}) {
    SCOPED_TRACE(Hex(bad));
    auto r = DecodeTextRow(bad, 2);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "malformed packet");
  }
}

TEST(Packet, BinaryRowsBecomeText) {
  // Flag 32 marks utiny as unsigned, so the same byte 0xFF reads as 255 there and -1 in tiny. The
  // last number of dt asks for three decimals.
  std::vector<ColumnDefinition> cols = {
      {"tiny", 0x01, 0, 63},     {"utiny", 0x01, 32, 63}, {"long", 0x03, 0, 63},
      {"double", 0x05, 0, 63},   {"null", 0xFD, 0, 45},   {"text", 0xFD, 0, 45},
      {"dt", 0x0C, 0, 63, 0, 3}, {"time", 0x0B, 0, 63},   {"date", 0x0A, 0, 63}};
  std::string p = "\x00"s;
  // Nine columns and the offset of two need 11 bits, so the bitmap takes two bytes.
  p += "\x00\x01"s;  // bitmap: column 4 (bit 6) is NULL... bits offset by 2
  p[1] = char(1 << 6);
  p[2] = 0;
  p += "\xFF"s;  // tiny -1
  p += "\xFF"s;  // utiny 255
  PutFixed(p, std::uint32_t(-70000), 4);
  double d = 2.5;
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutFixed(p, bits, 8);
  PutLenEncString(p, "hé");
  // Eleven bytes: year 2, then month, day, hour, minute and second, then microseconds in 4. 123456
  // is cut to .123 for three decimals.
  p += "\x0B"s;
  PutFixed(p, 2024, 2);
  p += "\x02\x1D\x17\x3B\x3A"s;
  PutFixed(p, 123456, 4);
  // Eight bytes: a sign, where 1 is negative, days in 4, then hours, minutes and seconds. One day
  // and 2 hours become -26.
  p += "\x08\x01"s;
  PutFixed(p, 1, 4);
  p += "\x02\x03\x04"s;
  p += "\x04"s;
  PutFixed(p, 1999, 2);
  p += "\x0C\x1F"s;
  auto row = DecodeBinaryRow(p, cols);
  ASSERT_TRUE(row) << row.error().message();
  std::string joined;
  for (const Value& v : *row) joined += (v ? *v : "NULL") + "|";
  EXPECT_EQ(joined, "-1|255|-70000|2.5|NULL|hé|2024-02-29 23:59:58.123|-26:03:04|1999-12-31|");
  EXPECT_FALSE(DecodeBinaryRow(p + "x", cols));
  for (std::size_t n = 0; n < p.size(); ++n) EXPECT_FALSE(DecodeBinaryRow(p.substr(0, n), cols));
}

TEST(Packet, EncodesTheHandshakeResponseInOrder) {
  HandshakeResponse h;
  h.capabilities =
      kClientProtocol41 | kClientConnectWithDB | kClientPluginAuth | kClientConnectAttrs;
  h.collation = 45;
  h.user = "u";
  h.auth_response = "\x01\x02"s;
  h.database = "db";
  h.plugin = "p";
  h.attributes = {{"_os", "linux"}, {"k", "v"}};
  // The capability bits add up to 0x00180208, sent low byte first. The attribute block starts with
  // its total length, 0x0E: 4 + 6 + 2 + 2 bytes for the four strings with their lengths.
  const std::string want = "\x08\x02\x18\x00"s + "\0\0\0\0"s + "\x2D"s + std::string(23, '\0') +
                           "u\0"s + "\x02\x01\x02"s + "db\0"s + "p\0"s +
                           "\x0E\x03_os\x05linux\x01k\x01v"s;
  EXPECT_EQ(Hex(EncodeHandshakeResponse(h)), Hex(want));
  // The SSL request is the same first 32 bytes, and the encoder adds the SSL bit itself, turning
  // 0x200 into 0xA00.
  EXPECT_EQ(Hex(EncodeSSLRequest(kClientProtocol41, 0, 45)),
            Hex("\x00\x0A\x00\x00"s + "\0\0\0\0"s + "\x2D"s + std::string(23, '\0')));
}

TEST(Packet, EncodesExecuteWithTextAndIntegerParameters) {
  std::vector<Param> params = {std::string("ab"), std::int64_t(-2)};
  // After the statement id, flags and an iteration count of 1 come the NULL bitmap, a 1 saying
  // that types follow, two bytes of type for each parameter, and the values. The integer takes 8
  // bytes, low byte first.
  const std::string want = "\x17\x07\x00\x00\x00\x00\x01\x00\x00\x00"s + "\x00\x01"s +
                           "\xFE\x00\x08\x00"s +
                           "\x02"
                           "ab"s +
                           "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s;
  EXPECT_EQ(Hex(EncodeExecute(7, params)), Hex(want));
  // Without parameters the packet ends after the iteration count, with no bitmap or type marker.
  EXPECT_EQ(Hex(EncodeExecute(7, {})), Hex("\x17\x07\x00\x00\x00\x00\x01\x00\x00\x00"s));
}

}  // namespace
}  // namespace database
