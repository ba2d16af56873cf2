// Type overrides and field styles; see field_options.hpp.
#include "tabulen/field_options.hpp"

#include <array>
#include <set>
#include <utility>

#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "tabulen/model_field.hpp"

namespace tabulen {
namespace {

// Turns a database column into a Go field type with its imports, and into a JSON key.
// ParseTypeOverride checks the text of an override and splits it into the type as written in Go
// and the path to import. FieldTypeOf then chooses between an override for the column, one for its
// catalogue type and the built-in mapping, and adds the nullable form last, because that depends
// on the type chosen. JsonKeyOf works on the name alone, cutting it into words and joining them in
// the wanted style.
constexpr std::array<std::string_view, 21> kPredeclared = {
    "any",     "bool", "byte",  "complex64", "complex128", "error",  "float32",
    "float64", "int",  "int8",  "int16",     "int32",      "int64",  "rune",
    "string",  "uint", "uint8", "uint16",    "uint32",     "uint64", "uintptr"};

// Package name first, import path second. The empty path of vantrex still counts as reserved:
// ReservedPackageName gives an empty string for it, which differs from the nullopt of a free name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kReserved = {{
    {"json", "encoding/json"},
    {"time", "time"},
    {"datatypes", "gorm.io/datatypes"},
    {"gorm", "gorm.io/gorm"},
    {"schema", "gorm.io/gorm/schema"},
    {"sql", "database/sql"},
    {"vantrex", ""},
}};

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts ASCII only, which is narrower than Go's own rule. A lone "_" passes here, so a caller
// that needs a usable name has to exclude it.
bool isIdentifier(std::string_view text) {
  if (text.empty() || isAsciiDigit(text[0])) return false;
  for (const char c : text) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_') return false;
  }
  return true;
}

// The characters the go command allows in an import path, without "." or ".." elements.
bool isImportPath(std::string_view path) {
  for (const std::string_view element : base::Split(path, '/')) {
    // An empty element means a leading, trailing or doubled slash, or an empty path.
    if (element.empty() || element == "." || element == "..") return false;
    for (const char c : element) {
      if (!isAsciiLetter(c) && !isAsciiDigit(c) &&
          std::string_view("-._~+").find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

bool isExportedName(std::string_view name) {
  return isIdentifier(name) && name[0] >= 'A' && name[0] <= 'Z';
}

// "v2", "v10": a major-version element of a module path.
bool isMajorVersion(std::string_view element) {
  if (element.size() < 2 || element[0] != 'v' || element[1] == '0') return false;
  for (const char c : element.substr(1)) {
    if (!isAsciiDigit(c)) return false;
  }
  return true;
}

bool isPredeclared(std::string_view name) {
  for (const std::string_view type : kPredeclared) {
    if (type == name) return true;
  }
  return false;
}

// "*" and "[]" marks in front of a type.
std::string_view typeMarks(std::string_view text) {
  // The marks may come in any order and number: "[]*uint64" gives "[]*". A sized array such as
  // "[4]byte" stops the scan at once, so its bracket stays with the type name and fails later. The
  // result is a view into text.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '*') {
      ++i;
    } else if (text.substr(i).starts_with("[]")) {
      i += 2;
    } else {
      break;
    }
  }
  return text.substr(0, i);
}

bool isIntegerType(std::string_view data_type) {
  return data_type == "tinyint" || data_type == "smallint" || data_type == "mediumint" ||
         data_type == "int" || data_type == "integer" || data_type == "bigint";
}

// "bigint(20) unsigned" as MariaDB and older MySQL report it, without the display width, so
// that a key "bigint unsigned" matches on every server.
std::string withoutDisplayWidth(const std::string& full) {
  const std::size_t open = full.find('(');
  // Only integer types lose the parentheses, since elsewhere they carry meaning: "decimal(10,2)"
  // comes back whole, while "tinyint(1)" becomes "tinyint".
  if (open == std::string::npos || !isIntegerType(full.substr(0, open))) return full;
  const std::size_t close = full.find(')', open);
  if (close == std::string::npos) return full;
  return full.substr(0, open) + full.substr(close + 1);
}

// Whether key is text's prefix ending at a word boundary: "int" is not a prefix of "integer".
bool prefixAtBoundary(std::string_view text, std::string_view key) {
  if (!text.starts_with(key)) return false;
  if (text.size() == key.size()) return true;
  const char next = text[key.size()];
  // "text" is no prefix of PostgreSQL's "text[]" either: an array is a type of its own.
  return !isAsciiLetter(next) && !isAsciiDigit(next) && next != '_' && next != '[';
}

const TypeOverride* typeOverrideOf(const database::ColumnMeta& column,
                                   const std::map<std::string, TypeOverride>& types) {
  if (types.empty()) return nullptr;
  const std::string data_type = base::AsciiLower(column.DataType);
  // The full column type is preferred because only it carries the width and "unsigned"; without it
  // the plain data type stands in.
  const std::string full =
      base::AsciiLower(base::TrimSpace(column.ColumnType ? *column.ColumnType : column.DataType));
  const std::string bare = withoutDisplayWidth(full);
  const TypeOverride* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, override] : types) {
    // Only the column's side is lowered, so a key with capitals never matches. Both full and bare
    // are tried so that "tinyint(1)" can be matched with its width and "bigint unsigned" without
    // one.
    const bool match =
        key == data_type || prefixAtBoundary(full, key) || prefixAtBoundary(bare, key);
    // For "bigint(20) unsigned" the keys "bigint" (6) and "bigint unsigned" (15) both match, and
    // the longer one wins. On equal lengths the first in map order stays, and an empty key can't
    // win because its length is not above 0. The pointer kept here leads into the map, which must
    // outlive it.
    if (match && key.size() > best_length) {
      best = &override;
      best_length = key.size();
    }
  }
  return best;
}

// Sized integers, unsigned ones unsigned; tinyint(1) stays the flag it is.
std::string exactIntegerType(const database::ColumnMeta& column) {
  const std::string base = GetDataType(column);
  const std::string data_type = base::AsciiLower(column.DataType);
  // The default mapping decides what is a flag: where it says "bool", or the column is no integer,
  // its answer stands.
  if (!isIntegerType(data_type) || base == "bool") return base;
  const std::string full = base::AsciiLower(column.ColumnType ? *column.ColumnType : "");
  const bool unsigned_type = full.find("unsigned") != std::string::npos;
  // What falls through to 32 is mediumint, int and integer, so "mediumint unsigned" becomes
  // uint32.
  const char* bits = data_type == "tinyint"    ? "8"
                     : data_type == "smallint" ? "16"
                     : data_type == "bigint"   ? "64"
                                               : "32";
  return std::string(unsigned_type ? "uint" : "int") + bits;
}

// A type that holds NULL itself: a pointer, a Null type of any package, gorm.DeletedAt.
bool holdsNull(std::string_view type) {
  if (type.starts_with('*')) return true;
  // Only the name after the last dot counts, so the package is irrelevant: "sql.NullString" is
  // tested as "NullString". A slice such as "[]byte" does not qualify and still gets a nullable
  // form.
  const std::size_t dot = type.rfind('.');
  const std::string_view name = dot == std::string_view::npos ? type : type.substr(dot + 1);
  return name.starts_with("Null") || name == "DeletedAt";
}

std::string sqlNullOf(const std::string& type) {
  static const std::map<std::string_view, std::string_view> kNullTypes = {
      {"string", "sql.NullString"},   {"int64", "sql.NullInt64"}, {"int32", "sql.NullInt32"},
      {"int16", "sql.NullInt16"},     {"uint8", "sql.NullByte"},  {"byte", "sql.NullByte"},
      {"float64", "sql.NullFloat64"}, {"bool", "sql.NullBool"},   {"time.Time", "sql.NullTime"}};
  if (const auto it = kNullTypes.find(type); it != kNullTypes.end()) return std::string(it->second);
  // Types without a named wrapper use the generic one, as in "sql.Null[uint64]".
  return "sql.Null[" + type + "]";
}

// The words of a column name: split at "_", "-", spaces and at changes of case ("userID" is
// user, ID; "HTTPServer" is HTTP, Server).
std::vector<std::string> wordsOf(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // Digits count as lower case, so "md5Hash" splits before the H.
  const auto lower = [](char c) { return (c >= 'a' && c <= 'z') || isAsciiDigit(c); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '_' || c == '-' || c == ' ') {
      // Runs of separators add no empty words: "a__b" gives a and b.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    // A capital opens a word after a lower-case letter or digit, or when it is the last of a run
    // of capitals before a lower-case letter. In "HTTPServer" the S follows P and precedes e, so
    // it starts Server; in "userID" the D has nothing after it and stays with the I.
    const bool starts_word =
        !word.empty() && upper(c) &&
        (lower(word.back()) || (i + 1 < name.size() && lower(name[i + 1]) && upper(word.back())));
    if (starts_word) {
      words.push_back(std::move(word));
      word.clear();
    }
    word += c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

base::Result<TypeOverride> ParseTypeOverride(std::string_view text) {
  const std::string_view marks = typeMarks(text);
  const std::string_view rest = text.substr(marks.size());
  const std::size_t slash = rest.rfind('/');
  const std::size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    if (isPredeclared(rest)) return TypeOverride{std::string(text), "", ""};
    return base::Fail(
        "the type " + std::string(text) +
        " names no import path: write it as path.Name (github.com/shopspring/decimal.Decimal) "
        "or name a predeclared type (uint64)");
  }
  const std::string path(rest.substr(0, dot));
  const std::string_view name = rest.substr(dot + 1);
  if (!isImportPath(path)) {
    return base::Fail("the type " + std::string(text) + " names the import path " + path +
                      ", which is not a valid Go import path");
  }
  const std::string package = PackageNameOf(path);
  if (!isIdentifier(package) || package == "_") {
    return base::Fail("the import path " + path + " of the type " + std::string(text) +
                      " does not imply its package name; name the package with the explicit "
                      "form { import = \"" +
                      path + "\", package = \"...\", type = \"" + std::string(name) + "\" }");
  }
  if (!isExportedName(name)) {
    return base::Fail("the type " + std::string(text) + " does not end in an exported type name");
  }
  return TypeOverride{std::string(marks) + package + "." + std::string(name), path, ""};
}

base::Result<TypeOverride> ExplicitTypeOverride(std::string_view import, std::string_view package,
                                                std::string_view type, bool pointer) {
  const std::string mark = pointer ? "*" : "";
  if (import.empty()) {
    if (!package.empty()) {
      return base::Fail("the package " + std::string(package) + " is named without its import");
    }
    if (!isPredeclared(type)) {
      return base::Fail("the type " + std::string(type) +
                        " is no predeclared type: name its import as well");
    }
    return TypeOverride{mark + std::string(type), "", ""};
  }
  const std::string path(import);
  if (!isImportPath(path)) {
    return base::Fail("the import " + path + " is not a valid Go import path");
  }
  const std::string name = package.empty() ? PackageNameOf(path) : std::string(package);
  if (!isIdentifier(name) || name == "_") {
    return base::Fail(package.empty() ? "the import path " + path +
                                            " does not imply its package name: give it as package"
                                      : "the package name " + name + " is not a Go identifier");
  }
  if (!isExportedName(type)) {
    return base::Fail("the type " + std::string(type) + " is not an exported type name");
  }
  TypeOverride out{mark + name + "." + std::string(type), path, ""};
  // A package that declares another name than its path implies is written with that name.
  if (name != PackageNameOf(path)) out.ImportName = name;
  return out;
}

std::optional<std::string> ReservedPackageName(std::string_view name) {
  for (const auto& [reserved, path] : kReserved) {
    if (reserved == name) return std::string(path);
  }
  return std::nullopt;
}

std::string PackageNameOf(const std::string& import_path) {
  const std::vector<std::string_view> elements = base::Split(import_path, '/');
  std::string_view last = elements.back();
  if (import_path.starts_with("gopkg.in/")) {
    // gopkg.in/name.v3 and gopkg.in/user/name.v3
    const std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && isMajorVersion(last.substr(dot + 1))) {
      return std::string(last.substr(0, dot));
    }
  }
  if (elements.size() > 1 && isMajorVersion(last)) last = elements[elements.size() - 2];
  return std::string(last);
}

void NameImports(FieldOptions& options) {
  std::vector<TypeOverride*> overrides;
  for (auto* map : {&options.Types, &options.Columns}) {
    for (auto& [key, override] : *map) {
      if (!override.Import.empty()) overrides.push_back(&override);
    }
  }
  // The name each path's package declares, and every name that is taken before any alias.
  std::map<std::string, std::string> declared;  // path -> name
  std::set<std::string> taken;
  for (const auto& [reserved, path] : kReserved) taken.insert(std::string(reserved));
  for (const TypeOverride* o : overrides) {
    const std::size_t dot = o->Type.rfind('.');
    const std::size_t start = typeMarks(o->Type).size();
    declared.emplace(o->Import, o->Type.substr(start, dot - start));
    taken.insert(declared[o->Import]);
  }
  std::map<std::string, std::string> chosen;  // path -> name it is written with
  std::set<std::string> used;                 // names given to an override's import
  for (const auto& [path, name] : declared) {
    const auto reserved = ReservedPackageName(name);
    if (reserved && *reserved == path) {
      chosen[path] = name;  // the template's own package
    } else if (!reserved && used.insert(name).second) {
      chosen[path] = name;
    } else {
      std::string alias;
      for (int n = 2; alias.empty() || taken.contains(alias); ++n) alias = name + std::to_string(n);
      taken.insert(alias);
      used.insert(alias);
      chosen[path] = alias;
    }
  }
  for (TypeOverride* o : overrides) {
    const std::string& name = chosen[o->Import];
    const std::size_t dot = o->Type.rfind('.');
    const std::string marks(typeMarks(o->Type));
    o->Type = marks + name + o->Type.substr(dot);
    o->ImportName = name == PackageNameOf(o->Import) ? "" : name;
  }
}

FieldType FieldTypeOf(const database::ColumnMeta& column, std::string_view table,
                      const FieldOptions& options) {
  const TypeOverride* by_column = nullptr;
  if (!options.Columns.empty()) {
    const auto it = options.Columns.find(std::string(table) + "." + column.Name);
    if (it != options.Columns.end()) by_column = &it->second;
  }
  FieldType out;
  const std::string mapped =
      options.Integers == IntegerStyle::Exact ? exactIntegerType(column) : GetDataType(column);
  // A soft-delete column stays one unless its own column names another type.
  if (by_column == nullptr && column.Name == "deleted_at" && mapped == "time.Time") {
    return FieldType{"gorm.DeletedAt", {}};
  }
  const TypeOverride* override = by_column ? by_column : typeOverrideOf(column, options.Types);
  out.Type = override ? override->Type : mapped;
  if (override && !override->Import.empty()) {
    out.Imports.emplace_back(override->ImportName, override->Import);
  }
  if (!column.Nullable.value_or(false)) return out;
  if (override && holdsNull(override->Type)) return out;
  // database/sql's Null[uint64] refuses to store 2^63 and above (Go 1.24 and later), which a
  // pointer holds both ways.
  if (options.Nullable == NullableStyle::Sql && out.Type != "uint64" && out.Type != "uint") {
    out.Type = sqlNullOf(out.Type);
    out.Imports.push_back("database/sql");
  } else {
    out.Type = "*" + out.Type;
  }
  return out;
}

bool HasTypeOverride(const database::ColumnMeta& column, std::string_view table,
                     const FieldOptions& options) {
  if (options.Columns.contains(std::string(table) + "." + column.Name)) return true;
  return typeOverrideOf(column, options.Types) != nullptr;
}

std::string JsonKeyOf(std::string_view column, JsonStyle style) {
  if (style == JsonStyle::Column) return std::string(column);
  const std::vector<std::string> words = wordsOf(column);
  std::string key;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // Lowering whole words first flattens abbreviations: "userID" becomes "user_id" in snake case
    // and "userId" in camel case.
    std::string word = base::AsciiLower(words[i]);
    if (style == JsonStyle::Snake) {
      key += (i == 0 ? "" : "_") + word;
      continue;
    }
    // A word that starts with a digit or a non-ASCII byte is joined unchanged, so "line_2" gives
    // "line2".
    if (i > 0 && !word.empty() && word[0] >= 'a' && word[0] <= 'z') word[0] = word[0] - 'a' + 'A';
    key += word;
  }
  // A name of separators alone keeps itself rather than giving an empty key.
  return key.empty() ? std::string(column) : key;
}

}  // namespace tabulen
