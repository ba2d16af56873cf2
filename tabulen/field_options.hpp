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
#include "records/catalogue_types.hpp"

namespace tabulen {

// One import of a model file: its path and the name it is written with ("" when the file
// refers to the package by the name its path implies, PackageNameOf).
struct GoImport {
  std::string Name;
  std::string Path;
  GoImport() = default;
  GoImport(std::string path) : Path(std::move(path)) {}  // NOLINT: a plain path is an import
  GoImport(const char* path) : Path(path) {}             // NOLINT
  GoImport(std::string name, std::string path) : Name(std::move(name)), Path(std::move(path)) {}
  bool operator==(const GoImport&) const = default;
  // Path first, as gofmt sorts the imports of a block.
  bool operator<(const GoImport& other) const {
    return Path != other.Path ? Path < other.Path : Name < other.Name;
  }
};

// A Go type named by its import path: Type as the model file writes it ("decimal.Decimal",
// "*decimal.Decimal", "uint64"), the path it needs imported ("" for a predeclared type) and the
// name that import is written with ("" for the name the path implies; see NameImports).
struct TypeOverride {
  std::string Type;
  std::string Import;
  std::string ImportName;
  bool operator==(const TypeOverride&) const = default;
};

// "path.Name" (github.com/shopspring/decimal.Decimal, encoding/json.RawMessage, time.Time) or a
// predeclared type (uint64, []byte), each with optional leading "*" and "[]" marks. The package
// is referred to by the name its path implies (PackageNameOf), which must be a Go identifier;
// any other package is named with ExplicitTypeOverride.
base::Result<TypeOverride> ParseTypeOverride(std::string_view text);

// The explicit form: the import path, the name the package declares ("" for the name the path
// implies), the exported type name (or a predeclared type, without a path) and whether the
// field holds a pointer to it.
base::Result<TypeOverride> ExplicitTypeOverride(std::string_view import, std::string_view package,
                                                std::string_view type, bool pointer);

// The path the template or the mapping itself imports under a package name ("time" for time,
// "database/sql" for sql, ...); nullopt for a name of its own. An override must not bring in
// another package under one of these names, nor under vantrex, the descriptor blocks' name.
std::optional<std::string> ReservedPackageName(std::string_view name);

// The package name an import path implies, as the go tool's import fix-up assumes it: the last
// element, or the one before a major-version element ("github.com/guregu/null/v5" gives null),
// and for gopkg.in the last element without its ".vN" ("gopkg.in/guregu/null.v4" gives null).
std::string PackageNameOf(const std::string& import_path);

enum class IntegerStyle { Default, Exact };
enum class NullableStyle { Pointer, Sql };
enum class JsonStyle { Column, Camel, Snake };
// ENUM columns as plain strings, or as a named string type with a constant per label.
enum class EnumStyle { Strings, Types };

// The associations written from the foreign keys between the tables of a run; all off by
// default, and then no foreign key is read.
struct RelationOptions {
  bool BelongsTo = false;  // on the referencing table: a pointer to the referenced model
  bool HasMany = false;    // on the referenced table: a slice of the referencing models
  bool HasOne = false;     // the same, as a pointer, when the referencing columns are unique
  bool Any() const { return BelongsTo || HasMany || HasOne; }
  bool operator==(const RelationOptions&) const = default;
};

struct FieldOptions {
  // By catalogue type: a DATA_TYPE ("decimal") or a COLUMN_TYPE prefix ("bigint unsigned",
  // "tinyint(1)"), in lower case; the longest key that matches wins.
  std::map<std::string, TypeOverride> Types;
  // By "table.column", exactly; wins over Types.
  std::map<std::string, TypeOverride> Columns;
  IntegerStyle Integers = IntegerStyle::Default;
  NullableStyle Nullable = NullableStyle::Pointer;
  JsonStyle Json = JsonStyle::Column;
  EnumStyle Enums = EnumStyle::Strings;
  RelationOptions Relations;
  bool operator==(const FieldOptions&) const = default;
};

// Gives every override's import a name of its own among the model files' imports: a package
// whose name another package of the overrides, the template or the descriptor blocks already
// use is written with an alias (null2, json2, ...), and its types are written with that alias.
// Packages of one name keep the byte order of their paths: the first keeps the name.
void NameImports(FieldOptions& options);

// A field's Go type and the imports it needs beyond the template's.
struct FieldType {
  std::string Type;
  std::vector<GoImport> Imports;
};

// The Go type of a column of table under options.
FieldType FieldTypeOf(const database::ColumnMeta& column, std::string_view table,
                      const FieldOptions& options);

// Whether a [columns] or [types] entry decides the column's type.
bool HasTypeOverride(const database::ColumnMeta& column, std::string_view table,
                     const FieldOptions& options);

// The JSON key of a column: its name, or the name in lower camel case or snake case.
std::string JsonKeyOf(std::string_view column, JsonStyle style);

}  // namespace tabulen
