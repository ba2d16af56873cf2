// What the catalogue reads take from a result column's metadata when information_schema
// leaves a gap: the value kind of every column, and the type name and precision of columns
// whose data_type or numeric precision the server reports as NULL. Also the quote stripping
// of column defaults. All of it is pure, so it is tested without a server.
#include <cstdint>
#include <limits>
#include <string>

#include "database/catalogue.hpp"

namespace database {
namespace {

// Protocol type codes (MYSQL_TYPE_*) of the column definition.
enum TypeCode : std::uint8_t {
  kDecimal = 0,
  kTiny = 1,
  kShort = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kNull = 6,
  kTimestamp = 7,
  kLongLong = 8,
  kInt24 = 9,
  kDate = 10,
  kTime = 11,
  kDateTime = 12,
  kYear = 13,
  kNewDate = 14,
  kVarChar = 15,
  kBit = 16,
  kJson = 245,
  kNewDecimal = 246,
  kEnum = 247,
  kSet = 248,
  kTinyBlob = 249,
  kMediumBlob = 250,
  kLongBlob = 251,
  kBlob = 252,
  kVarString = 253,
  kString = 254,
  kGeometry = 255,
};

constexpr std::uint16_t kNotNullFlag = 1;
constexpr std::uint16_t kUnsignedFlag = 32;
constexpr std::uint16_t kEnumFlag = 256;
constexpr std::uint16_t kSetFlag = 2048;
constexpr std::uint16_t kBinaryCharset = 63;

// The decimal digits 31 mean "not fixed" for FLOAT and DOUBLE.
constexpr std::uint8_t kFloatingDecimals = 31;

bool isBinary(const ColumnDefinition& column) { return column.charset == kBinaryCharset; }

// Integer types carry the UNSIGNED prefix in their name.
std::string integerName(const ColumnDefinition& column, const char* name) {
  std::string prefix = (column.flags & kUnsignedFlag) ? "UNSIGNED " : "";
  return prefix + name;
}

std::string blobName(const ColumnDefinition& column, const char* binary, const char* text) {
  return isBinary(column) ? binary : text;
}

std::string stringName(const ColumnDefinition& column) {
  if (column.flags & kEnumFlag) return "ENUM";
  if (column.flags & kSetFlag) return "SET";
  return isBinary(column) ? "BINARY" : "CHAR";
}

}  // namespace

ScanKind ScanKindOf(const ColumnDefinition& column) {
  const bool not_null = column.flags & kNotNullFlag;
  switch (column.type) {
    case kTiny:
    case kShort:
    case kLong:
    case kLongLong:
    case kInt24:
    case kYear:
      return not_null ? ScanKind::Integer : ScanKind::NullableWrapper;
    case kFloat:
    case kDouble:
      return not_null ? ScanKind::Float : ScanKind::NullableWrapper;
    case kTimestamp:
    case kDate:
    case kDateTime:
    case kNewDate:
      return ScanKind::NullableWrapper;
    case kBit:
    case kTinyBlob:
    case kMediumBlob:
    case kLongBlob:
    case kBlob:
    case kVarString:
    case kString:
    case kGeometry:
      if (isBinary(column)) return ScanKind::Bytes;
      return not_null ? ScanKind::String : ScanKind::NullableWrapper;
    case kDecimal:
    case kTime:
    case kVarChar:
    case kJson:
    case kNewDecimal:
    case kEnum:
    case kSet:
      return not_null ? ScanKind::String : ScanKind::NullableWrapper;
    default:
      return ScanKind::Other;
  }
}

std::string dataTypeFromMetadata(const ColumnDefinition& column) {
  switch (column.type) {
    case kDecimal:
    case kNewDecimal:
      return "DECIMAL";
    case kTiny:
      return integerName(column, "TINYINT");
    case kShort:
      return integerName(column, "SMALLINT");
    case kLong:
      return integerName(column, "INT");
    case kLongLong:
      return integerName(column, "BIGINT");
    case kInt24:
      return integerName(column, "MEDIUMINT");
    case kFloat:
      return "FLOAT";
    case kDouble:
      return "DOUBLE";
    case kNull:
      return "NULL";
    case kTimestamp:
      return "TIMESTAMP";
    case kDate:
    case kNewDate:
      return "DATE";
    case kTime:
      return "TIME";
    case kDateTime:
      return "DATETIME";
    case kYear:
      return "YEAR";
    case kVarChar:
    case kVarString:
      return blobName(column, "VARBINARY", "VARCHAR");
    case kBit:
      return "BIT";
    case kJson:
      return "JSON";
    case kEnum:
      return "ENUM";
    case kSet:
      return "SET";
    case kTinyBlob:
      return blobName(column, "TINYBLOB", "TINYTEXT");
    case kMediumBlob:
      return blobName(column, "MEDIUMBLOB", "MEDIUMTEXT");
    case kLongBlob:
      return blobName(column, "LONGBLOB", "LONGTEXT");
    case kBlob:
      return blobName(column, "BLOB", "TEXT");
    case kString:
      return stringName(column);
    case kGeometry:
      return "GEOMETRY";
    default:
      return "";
  }
}

std::optional<PrecisionScale> precisionFromMetadata(const ColumnDefinition& column) {
  constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
  const std::int64_t length = column.length;
  const std::int64_t decimals = column.decimals;
  switch (column.type) {
    case kDecimal:
    case kNewDecimal:
      // The display length counts the sign and, when there are decimals, the point.
      if (decimals != 0) return PrecisionScale{length - 2, decimals};
      return PrecisionScale{length - 1, 0};
    case kFloat:
    case kDouble:
      if (column.decimals == kFloatingDecimals) return PrecisionScale{kUnbounded, kUnbounded};
      return PrecisionScale{kUnbounded, decimals};
    case kTimestamp:
    case kTime:
    case kDateTime:
      return PrecisionScale{decimals, decimals};
    default:
      return std::nullopt;
  }
}

std::string stripDefaultQuotes(std::string_view value) {
  auto quoted = [](std::string_view s) {
    if (s == "''") return true;
    return s.size() >= 3 && s.front() == '\'' && s.back() == '\'' && s[s.size() - 2] != '\\';
  };
  while (quoted(value)) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace database
