// What a project file may change in the column-to-field mapping: Go types chosen by catalogue
// type or by column, the integer and nullable styles, and the case of the JSON keys. The default
// options are the fixed mapping, byte for byte.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/catalogue_types.hpp"

namespace tabulen {

// A Go type named by its import path: Type as the model file writes it ("decimal.Decimal",
// "*decimal.Decimal", "uint64") and the path it needs imported ("" for a predeclared type).
struct TypeOverride {
  std::string Type;
  std::string Import;
  bool operator==(const TypeOverride&) const = default;
};

// "path.Name" (github.com/shopspring/decimal.Decimal, encoding/json.RawMessage, time.Time) or a
// predeclared type (uint64, []byte), each with optional leading "*" and "[]" marks. The last
// element of the path must be the package's name, as Go identifiers go, since the model file
// refers to the package by it.
base::Result<TypeOverride> ParseTypeOverride(std::string_view text);

// The path the template or the mapping itself imports under a package name ("time" for time,
// "database/sql" for sql, ...); nullopt for a name of its own. An override must not bring in
// another package under one of these names, nor under vantrex, the descriptor blocks' name.
std::optional<std::string> ReservedPackageName(std::string_view name);

// The package name under which an override's import is referred to.
std::string PackageNameOf(const std::string& import_path);

enum class IntegerStyle { Default, Exact };
enum class NullableStyle { Pointer, Sql };
enum class JsonStyle { Column, Camel, Snake };

struct FieldOptions {
  // By catalogue type: a DATA_TYPE ("decimal") or a COLUMN_TYPE prefix ("bigint unsigned",
  // "tinyint(1)"), in lower case; the longest key that matches wins.
  std::map<std::string, TypeOverride> Types;
  // By "table.column", exactly; wins over Types.
  std::map<std::string, TypeOverride> Columns;
  IntegerStyle Integers = IntegerStyle::Default;
  NullableStyle Nullable = NullableStyle::Pointer;
  JsonStyle Json = JsonStyle::Column;
  bool operator==(const FieldOptions&) const = default;
};

// A field's Go type and the imports it needs beyond the template's.
struct FieldType {
  std::string Type;
  std::vector<std::string> Imports;
};

// The Go type of a column of table under options.
FieldType FieldTypeOf(const database::ColumnMeta& column, std::string_view table,
                      const FieldOptions& options);

// The JSON key of a column: its name, or the name in lower camel case or snake case.
std::string JsonKeyOf(std::string_view column, JsonStyle style);

}  // namespace tabulen
