// Reading values out of catalogue rows, shared by the catalogue reads. Internal to
// database/: NULL handling and the scan-error texts of a row that does not fit its record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "database/session.hpp"

namespace database {

// The value at a position; a row shorter than expected reads as NULL there.
inline const Value& valueAt(const Row& row, std::size_t index) {
  static const Value kNull;
  return index < row.size() ? row[index] : kNull;
}

// The text of a value, "" for NULL.
inline std::string textOf(const Value& value) { return value.value_or(""); }

// The column statement, with or without datetime_precision (catalogue_columns.cpp).
std::string_view columnStatement(bool with_datetime_precision);
// The one-row select whose result metadata describes the table's columns.
std::string oneRowStatement(std::string_view target);

// The error of a value that cannot be stored in its field.
inline std::string scanError(std::size_t index, std::string_view name, std::string_view reason) {
  return "sql: Scan error on column index " + std::to_string(index) + ", name \"" +
         std::string(name) + "\": " + std::string(reason);
}

}  // namespace database
