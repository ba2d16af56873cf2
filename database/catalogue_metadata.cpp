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
    case kTypeTiny:
    case kTypeShort:
    case kTypeLong:
    case kTypeLongLong:
    case kTypeInt24:
    case kTypeYear:
      return not_null ? ScanKind::Integer : ScanKind::NullableWrapper;
    case kTypeFloat:
    case kTypeDouble:
      return not_null ? ScanKind::Float : ScanKind::NullableWrapper;
    case kTypeTimestamp:
    case kTypeDate:
    case kTypeDateTime:
    case kTypeNewDate:
      return ScanKind::NullableWrapper;
    case kTypeBit:
    case kTypeTinyBlob:
    case kTypeMediumBlob:
    case kTypeLongBlob:
    case kTypeBlob:
    case kTypeVarString:
    case kTypeString:
    case kTypeGeometry:
      if (isBinary(column)) return ScanKind::Bytes;
      return not_null ? ScanKind::String : ScanKind::NullableWrapper;
    case kTypeDecimal:
    case kTypeTime:
    case kTypeVarChar:
    case kTypeJson:
    case kTypeNewDecimal:
    case kTypeEnum:
    case kTypeSet:
      return not_null ? ScanKind::String : ScanKind::NullableWrapper;
    default:
      return ScanKind::Other;
  }
}

std::string DataTypeFromMetadata(const ColumnDefinition& column) {
  switch (column.type) {
    case kTypeDecimal:
    case kTypeNewDecimal:
      return "DECIMAL";
    case kTypeTiny:
      return integerName(column, "TINYINT");
    case kTypeShort:
      return integerName(column, "SMALLINT");
    case kTypeLong:
      return integerName(column, "INT");
    case kTypeLongLong:
      return integerName(column, "BIGINT");
    case kTypeInt24:
      return integerName(column, "MEDIUMINT");
    case kTypeFloat:
      return "FLOAT";
    case kTypeDouble:
      return "DOUBLE";
    case kTypeNull:
      return "NULL";
    case kTypeTimestamp:
      return "TIMESTAMP";
    case kTypeDate:
    case kTypeNewDate:
      return "DATE";
    case kTypeTime:
      return "TIME";
    case kTypeDateTime:
      return "DATETIME";
    case kTypeYear:
      return "YEAR";
    case kTypeVarChar:
    case kTypeVarString:
      return blobName(column, "VARBINARY", "VARCHAR");
    case kTypeBit:
      return "BIT";
    case kTypeJson:
      return "JSON";
    case kTypeEnum:
      return "ENUM";
    case kTypeSet:
      return "SET";
    case kTypeTinyBlob:
      return blobName(column, "TINYBLOB", "TINYTEXT");
    case kTypeMediumBlob:
      return blobName(column, "MEDIUMBLOB", "MEDIUMTEXT");
    case kTypeLongBlob:
      return blobName(column, "LONGBLOB", "LONGTEXT");
    case kTypeBlob:
      return blobName(column, "BLOB", "TEXT");
    case kTypeString:
      return stringName(column);
    case kTypeGeometry:
      return "GEOMETRY";
    default:
      return "";
  }
}

std::optional<PrecisionScale> PrecisionFromMetadata(const ColumnDefinition& column) {
  constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();
  const std::int64_t length = column.length;
  const std::int64_t decimals = column.decimals;
  switch (column.type) {
    case kTypeDecimal:
    case kTypeNewDecimal:
      // The display length counts the sign and, when there are decimals, the point.
      if (decimals != 0) return PrecisionScale{length - 2, decimals};
      return PrecisionScale{length - 1, 0};
    case kTypeFloat:
    case kTypeDouble:
      if (column.decimals == kFloatingDecimals) return PrecisionScale{kUnbounded, kUnbounded};
      return PrecisionScale{kUnbounded, decimals};
    case kTypeTimestamp:
    case kTypeTime:
    case kTypeDateTime:
      return PrecisionScale{decimals, decimals};
    default:
      return std::nullopt;
  }
}

}  // namespace database
