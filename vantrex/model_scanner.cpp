// The model-file scanner: parses a written model file with the Go parser and reads back the
// struct, its table name and the fields whose GORM tag names a column. It works on the
// syntax, so layout and comments do not matter; it writes nothing.
#include "vantrex/model_scanner.hpp"

#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "golang/parser.hpp"
#include "tabulen/tag_set.hpp"

namespace vantrex {
namespace {

// The column named by a field's tag literal, as GORM reads it: the literal's value as Go has it
// (a raw or an interpreted string), the tag's "gorm" value as reflect finds it, then its
// "column" setting.
std::string columnOfTag(std::string_view literal) {
  std::optional<std::string> tag;
  if (literal.size() >= 2 && literal.front() == '`' && literal.back() == '`') {
    // Go drops the carriage returns of a raw string.
    std::string raw(literal.substr(1, literal.size() - 2));
    std::erase(raw, '\r');
    tag = std::move(raw);
  } else if (literal.size() >= 2 && literal.front() == '"' && literal.back() == '"') {
    tag = tabulen::UnquoteTagValue(literal.substr(1, literal.size() - 2));
  }
  if (!tag) return {};
  const auto gorm = tabulen::LookupStructTag(*tag, "gorm");
  return gorm ? parseColumnTag(*gorm) : std::string();
}

void visitConsts(const golang::GenDecl& decl, structInfo& info) {
  for (const golang::ValueSpec& spec : decl.values) {
    // The table-name constant is untyped; a typed one (an enum label) is never it.
    if (spec.type_text) continue;
    for (size_t i = 0; i < spec.names.size(); ++i) {
      if (!spec.names[i].starts_with("TableName")) continue;
      info.TableConst = spec.names[i];
      if (i < spec.values.size() && spec.values[i].is_basic_lit) {
        info.Table = std::string(base::Trim(spec.values[i].text, "\""));
      }
    }
  }
}

void visitTypes(const golang::GenDecl& decl, structInfo& info) {
  for (const golang::TypeSpec& spec : decl.types) {
    if (!spec.is_struct) continue;
    info.Name = spec.name;
    for (const golang::StructField& field : spec.fields) {
      if (field.names.empty() || !field.tag) continue;
      std::string column = columnOfTag(*field.tag);
      if (!column.empty()) info.Fields.push_back(fieldInfo{field.names.front(), std::move(column)});
    }
  }
}

}  // namespace

base::Result<std::optional<structInfo>> parseModelFile(const std::string& path) {
  auto src = base::ReadFile(path);
  if (!src) return base::Fail(src.error());
  auto file = golang::ParseFile(path, *src);
  if (!file) return base::Fail(file.error());
  return ScanParsedModel(*file, path);
}

std::optional<structInfo> ScanParsedModel(const golang::File& file, const std::string& path) {
  structInfo info;
  info.FilePath = path;
  for (const golang::GenDecl& decl : file.gen_decls) {
    if (decl.kind == golang::GenDecl::Kind::Const) visitConsts(decl, info);
    if (decl.kind == golang::GenDecl::Kind::Type) visitTypes(decl, info);
  }
  if (info.Name.empty()) return std::nullopt;
  if (info.Table.empty()) info.Table = toSnakeCase(info.Name);
  return info;
}

// As GORM's settings parser: a backslash before a double quote is dropped; the settings are
// split at ";", and a piece that ends in a backslash is joined, that backslash dropped, to the
// next one ("\\;" is a ";" inside a value); each piece is a key, compared in upper case
// without surrounding white space, and the value after its first ":" as it stands (a key alone
// is its own value). The last "column" setting wins.
std::string parseColumnTag(std::string_view tag) {
  std::string text(tag);
  for (std::size_t at = text.find("\\\""); at != std::string::npos;
       at = text.find("\\\"", at + 1)) {
    text.erase(at, 1);
  }
  const std::vector<std::string_view> pieces = base::Split(text, ';');
  std::string column;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string setting(pieces[i]);
    while (setting.ends_with('\\') && i + 1 < pieces.size()) {
      setting.back() = ';';
      setting += pieces[++i];
    }
    const std::size_t colon = setting.find(':');
    const std::string key = base::AsciiUpper(base::TrimSpace(setting.substr(0, colon)));
    if (key != "COLUMN") continue;
    column = colon == std::string::npos ? key : setting.substr(colon + 1);
  }
  return column;
}

std::string toSnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size();) {
    const base::DecodedRune d = base::DecodeRune(name.substr(i));
    const char32_t r = d.valid ? d.rune : base::kRuneError;
    if (base::IsUpperRune(r)) {
      if (i > 0) out.push_back('_');
      base::AppendRune(out, base::ToLowerRune(r));
    } else {
      base::AppendRune(out, r);
    }
    i += d.width;
  }
  return out;
}

}  // namespace vantrex
