// Naming rules: database names to Go identifiers and file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tabulen {

std::string structNameOf(std::string_view table);
std::string fieldNameOf(std::string_view column);
// A field name that Go accepts and exports: the characters an identifier cannot hold (anything
// but Unicode letters, decimal digits and "_") dropped, then "X" in front when the rest is
// empty or does not begin with an upper-case letter. A name that is already such an
// identifier is returned unchanged.
std::string ExportedIdentifierOf(std::string_view field_name);
// The field names of one struct, one per column in column order: fieldNameOf made an exported
// identifier, then "_" appended until it is neither "TableName" (the model's method) nor the
// name of an earlier field.
std::vector<std::string> StructFieldNamesOf(const std::vector<std::string>& columns);
// The json keys of one struct, one per column in column order. encoding/json reads a key up to
// its first "," and skips a field tagged "-", so such a column name can't be its own key: each
// "," becomes "_" and "-" is written "-," (which reads back as the key "-"); a changed key gets
// "_" appended until no other column's name or earlier key is the same. Every other column
// name is its own key.
std::vector<std::string> StructJSONKeysOf(const std::vector<std::string>& columns);
std::string singularOf(std::string_view text);
std::string exportedName(std::string_view text);
// An empty struct name is rejected with "model name cannot contains invalid character".
base::Status checkStructName(std::string_view name);
// The table name with each character replaced by its simple lower-case mapping.
std::string FileBaseNameOf(std::string_view table);
// The base name of a table's model file: FileBaseNameOf, kept in every build of its package.
// The go tool ignores a file whose name begins with "_" or ".", takes one ending in "_test" for
// a test, and builds one ending in "_<GOOS>", "_<GOARCH>" or "_<GOOS>_<GOARCH>" only there: such
// a name gets "model" in front (leading "_" or ".") or "_model" after it (before its first "."
// for a build constraint, at its end for "_test"). Every other name is FileBaseNameOf's.
std::string ModelFileNameOf(std::string_view table);
// "TableName" + struct name.
std::string TableNameConstOf(std::string_view struct_name);
// The top-level names a model declares in its package: the struct, its table-name constant and,
// with descriptor blocks, its "Cols" variable. Enum types and their constants come on top of
// these and are named clear of them (enum_types.hpp).
std::vector<std::string> ModelDeclarationsOf(std::string_view struct_name, bool descriptors = true);

}  // namespace tabulen
