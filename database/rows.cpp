// Result rows of both protocols. Binary values are turned into the text the text protocol
// would have sent, so callers see one form whichever way a statement went.
#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "database/packet.hpp"

namespace database {

namespace {

// Decodes one row packet into a Row whose values are text, or nullopt for NULL. DecodeTextRow
// copies the strings as sent, while DecodeBinaryRow reads the NULL bitmap and lets binaryValue
// pick a converter by column type. The converters advance the decoder's PacketReader, so values
// must be read in column order and at exactly their wire width. They return plain strings and
// report bad input by calling Fail on the reader, which the decoders check after the loop.
base::Result<Row> malformedRow() { return base::Fail(std::string(kMalformedPacket)); }

std::string integerText(PacketReader& r, std::size_t width, bool is_unsigned) {
  const std::uint64_t raw = r.Fixed(width);
  if (is_unsigned) return std::to_string(raw);
  // Moves the value's top bit up to bit 63, so that the arithmetic shift back copies the sign. One
  // byte 0xFE is shifted by 56 both ways and gives -2. The width must be 1 to 8, since a shift by
  // 64 is undefined.
  const unsigned shift = unsigned(64 - 8 * width);
  return std::to_string(std::int64_t(raw << shift) >> shift);  // sign-extend
}

template <typename F>
std::string floatText(F value) {
  char buf[64];
  // Without a format or precision, to_chars writes the shortest text that reads back as the same
  // F. That is why a float is not widened first: 0.1f gives 0.1, but as a double it would give
  // 0.10000000149011612.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, end);
}

std::string fractionText(std::uint32_t micros, std::uint8_t decimals) {
  // Digits are cut off, not rounded: 1500 micros with 3 decimals is padded to 001500 and gives
  // .001. Decimals of 0 or above 6 give no fraction at all.
  if (decimals == 0 || decimals > 6) return "";
  return "." + fmt::format("{:06}", micros).substr(0, decimals);
}

// DATE, DATETIME, TIMESTAMP: length(1) then 0, 4, 7 or 11 bytes.
std::string dateTimeText(PacketReader& r, const ColumnDefinition& column) {
  const std::size_t n = std::size_t(r.Fixed(1));
  if (n != 0 && n != 4 && n != 7 && n != 11) r.Fail();
  // The declarators are evaluated left to right, which keeps the reads in wire order. As arguments
  // of one call their order would be unspecified.
  const unsigned year = n ? unsigned(r.Fixed(2)) : 0, month = n ? unsigned(r.Fixed(1)) : 0,
                 day = n ? unsigned(r.Fixed(1)) : 0;
  std::string out = fmt::format("{:04}-{:02}-{:02}", year, month, day);
  if (column.type == kTypeDate) return out;
  // The server may leave out trailing zero parts, so a DATETIME of 4 bytes still gets 00:00:00,
  // and one of 0 bytes becomes 0000-00-00 00:00:00.
  const bool has_time = n >= 7;
  const unsigned hour = has_time ? unsigned(r.Fixed(1)) : 0,
                 minute = has_time ? unsigned(r.Fixed(1)) : 0,
                 second = has_time ? unsigned(r.Fixed(1)) : 0;
  const std::uint32_t micros = n == 11 ? std::uint32_t(r.Fixed(4)) : 0;
  return out + fmt::format(" {:02}:{:02}:{:02}", hour, minute, second) +
         fractionText(micros, column.decimals);
}

// TIME: length(1) then 0, 8 or 12 bytes: negative(1), days(4), h, m, s, [micros(4)].
std::string timeText(PacketReader& r, const ColumnDefinition& column) {
  const std::size_t n = std::size_t(r.Fixed(1));
  if (n != 0 && n != 8 && n != 12) r.Fail();
  if (n == 0 || !r.ok()) return "00:00:00" + fractionText(0, column.decimals);
  const bool negative = r.Fixed(1) != 0;
  const std::uint64_t days = r.Fixed(4);
  // TIME has no day part in its text, so days are folded into the hours: 1 day and 2 hours print
  // as 26:00:00.
  const std::uint64_t hours = days * 24 + r.Fixed(1);
  const unsigned minute = unsigned(r.Fixed(1)), second = unsigned(r.Fixed(1));
  const std::uint32_t micros = n == 12 ? std::uint32_t(r.Fixed(4)) : 0;
  return fmt::format("{}{:02}:{:02}:{:02}", negative ? "-" : "", hours, minute, second) +
         fractionText(micros, column.decimals);
}

std::string binaryValue(PacketReader& r, const ColumnDefinition& c) {
  const bool is_unsigned = (c.flags & kUnsignedFlag) != 0;
  switch (c.type) {
    case kTypeTiny:
      return integerText(r, 1, is_unsigned);
    case kTypeShort:
    case kTypeYear:
      return integerText(r, 2, is_unsigned);
    case kTypeLong:
    case kTypeInt24:
      return integerText(r, 4, is_unsigned);
    case kTypeLongLong:
      return integerText(r, 8, is_unsigned);
    case kTypeFloat: {
      const std::uint32_t bits = std::uint32_t(r.Fixed(4));
      float f;
      // Copies the bit pattern; a cast would convert the integer's numeric value instead.
      std::memcpy(&f, &bits, sizeof f);
      return floatText(f);
    }
    case kTypeDouble: {
      const std::uint64_t bits = r.Fixed(8);
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return floatText(d);
    }
    case kTypeDate:
    case kTypeDateTime:
    case kTypeTimestamp:
      return dateTimeText(r, c);
    case kTypeTime:
      return timeText(r, c);
    case kTypeNull:
      r.Fail();
      return "";  // a NULL column is always in the NULL bitmap
    default: {
      // In a text row an absent string means NULL, but here the bitmap has already dealt with
      // NULL, so it is an error.
      std::optional<std::string_view> text = r.LenEncString();
      if (!text) r.Fail();
      return std::string(text.value_or(""));
    }
  }
}

}  // namespace

// Text row: one length-encoded string per column, 0xFB for NULL.
base::Result<Row> DecodeTextRow(std::string_view payload, std::size_t columns) {
  PacketReader r(payload);
  Row row;
  for (std::size_t i = 0; i < columns && r.ok(); ++i) {
    std::optional<std::string_view> value = r.LenEncString();
    row.push_back(value ? Value(std::string(*value)) : std::nullopt);
  }
  if (!r.done()) return malformedRow();
  return row;
}

// Binary row: 0x00, NULL bitmap of (columns + 9) / 8 bytes with a bit offset of 2, values.
base::Result<Row> DecodeBinaryRow(std::string_view payload,
                                  const std::vector<ColumnDefinition>& columns) {
  PacketReader r(payload);
  if (r.Fixed(1) != 0x00) return malformedRow();
  // Column i uses bit i + 2. Six columns end at bit 7 and need one byte; seven reach bit 8 and
  // need (7 + 9) / 8 = 2. The loop tests r.ok() before it indexes the bitmap.
  const std::string_view bitmap = r.Bytes((columns.size() + 9) / 8);
  Row row;
  for (std::size_t i = 0; i < columns.size() && r.ok(); ++i) {
    const std::size_t bit = i + 2;
    if (std::uint8_t(bitmap[bit / 8]) & (1u << (bit % 8))) {
      row.push_back(std::nullopt);
      continue;
    }
    row.push_back(binaryValue(r, columns[i]));
  }
  if (!r.done()) return malformedRow();
  return row;
}

}  // namespace database
