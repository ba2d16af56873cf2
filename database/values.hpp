// The values a statement takes and gives back: parameters, result rows and the column
// definitions that describe them. Shared by the packet codec, the session and its users.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/param.hpp"

namespace database {

// One result value; nullopt is SQL NULL. Text protocol values arrive as their text; binary
// protocol values are converted to the same text form.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

// Protocol type codes (MYSQL_TYPE_*) of a column definition.
enum TypeCode : std::uint8_t {
  kTypeDecimal = 0,
  kTypeTiny = 1,
  kTypeShort = 2,
  kTypeLong = 3,
  kTypeFloat = 4,
  kTypeDouble = 5,
  kTypeNull = 6,
  kTypeTimestamp = 7,
  kTypeLongLong = 8,
  kTypeInt24 = 9,
  kTypeDate = 10,
  kTypeTime = 11,
  kTypeDateTime = 12,
  kTypeYear = 13,
  kTypeNewDate = 14,
  kTypeVarChar = 15,
  kTypeBit = 16,
  kTypeJson = 245,
  kTypeNewDecimal = 246,
  kTypeEnum = 247,
  kTypeSet = 248,
  kTypeTinyBlob = 249,
  kTypeMediumBlob = 250,
  kTypeLongBlob = 251,
  kTypeBlob = 252,
  kTypeVarString = 253,
  kTypeString = 254,
  kTypeGeometry = 255,
};

// Column definition flags, and the character set number of binary data.
inline constexpr std::uint16_t kNotNullFlag = 1;
inline constexpr std::uint16_t kUnsignedFlag = 32;
inline constexpr std::uint16_t kEnumFlag = 256;
inline constexpr std::uint16_t kSetFlag = 2048;
inline constexpr std::uint16_t kBinaryCharset = 63;

// A result-set column definition as the server describes it.
struct ColumnDefinition {
  std::string name;
  std::uint8_t type = 0;      // a TypeCode
  std::uint16_t flags = 0;    // k...Flag bits
  std::uint16_t charset = 0;  // character set number; kBinaryCharset for binary data
  std::uint32_t length = 0;   // display length
  std::uint8_t decimals = 0;
};

struct QueryResult {
  std::vector<ColumnDefinition> columns;
  std::vector<Row> rows;
};

}  // namespace database
