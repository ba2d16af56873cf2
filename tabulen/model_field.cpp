// Column to struct field: the Go type, the JSON name, the comment and the field name.
#include "tabulen/model_field.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>
#include <unordered_map>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tabulen/naming.hpp"
#include "tabulen/unicode_text.hpp"

namespace tabulen {
namespace {

// Catalogue data type (lower case) to base Go type; "tinyint" is decided by its full type.
const std::unordered_map<std::string_view, std::string_view>& dataTypes() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"numeric", "int32"},       {"integer", "int32"},     {"int", "int32"},
      {"smallint", "int32"},      {"mediumint", "int32"},   {"bigint", "int64"},
      {"float", "float32"},       {"real", "float64"},      {"double", "float64"},
      {"decimal", "float64"},     {"char", "string"},       {"varchar", "string"},
      {"tinytext", "string"},     {"mediumtext", "string"}, {"longtext", "string"},
      {"text", "string"},         {"json", "string"},       {"enum", "string"},
      {"binary", "[]byte"},       {"varbinary", "[]byte"},  {"tinyblob", "[]byte"},
      {"blob", "[]byte"},         {"mediumblob", "[]byte"}, {"longblob", "[]byte"},
      {"time", "time.Time"},      {"date", "time.Time"},    {"datetime", "time.Time"},
      {"timestamp", "time.Time"}, {"year", "int32"},        {"bit", "[]uint8"},
      {"boolean", "bool"},        {"tinyint", "int32"},
  };
  return table;
}

// PostgreSQL type name (pg_type.typname, a domain's base type) to base Go type; every other
// type (uuid, json, jsonb, inet, enums, arrays, interval, time, ...) is a string, so that a
// model needs no package beyond the template's.
const std::unordered_map<std::string_view, std::string_view>& pgDataTypes() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"int2", "int16"},
      {"int4", "int32"},
      {"int8", "int64"},
      {"float4", "float32"},
      {"float8", "float64"},
      {"numeric", "float64"},
      {"bool", "bool"},
      {"bytea", "[]byte"},
      {"date", "time.Time"},
      {"timestamp", "time.Time"},
      {"timestamptz", "time.Time"},
  };
  return table;
}

// The enum's labels after the column's comment, each as a Go string.
std::string withEnumLabels(std::string comment, const std::vector<std::string>& labels) {
  if (labels.empty()) return comment;
  if (!comment.empty()) comment += "; ";
  comment += "values:";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    comment += (i == 0 ? " " : ", ") + base::GoQuote(labels[i]);
  }
  return comment;
}

// Only a one-digit display width marks a tinyint as a flag; the test is case-sensitive.
std::string tinyintType(const database::ColumnMeta& column) {
  const std::string& full = column.ColumnType ? *column.ColumnType : column.DataType;
  return base::TrimSpace(full).starts_with("tinyint(1)") ? "bool" : "int32";
}

// The keys of a json style, one per column: two columns that the style gives the same key
// ("user_id" and "userId" in camel case) keep the first as it is, and the later ones get "_"
// appended until no other key is the same, as the column names' own fix does.
std::vector<std::string> styledJSONKeysOf(const std::vector<std::string>& columns,
                                          JsonStyle style) {
  if (style == JsonStyle::Column) return columns;
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const std::string& column : columns) keys.push_back(JsonKeyOf(column, style));
  std::set<std::string> taken(keys.begin(), keys.end());
  std::set<std::string> seen;
  for (std::string& key : keys) {
    if (seen.contains(key)) {
      while (taken.contains(key)) key += '_';
      taken.insert(key);
    }
    seen.insert(key);
  }
  return keys;
}

}  // namespace

std::map<std::string, std::vector<ColumnIndex>> GroupByColumn(
    const std::vector<database::IndexMeta>& indexes) {
  std::map<std::string, std::vector<ColumnIndex>> by_column;
  for (const database::IndexMeta& index : indexes) {
    for (std::size_t i = 0; i < index.Columns.size(); ++i) {
      by_column[index.Columns[i]].push_back({index, static_cast<std::int32_t>(i + 1)});
    }
  }
  return by_column;
}

std::string GetDataType(const database::ColumnMeta& column) {
  if (column.Dialect == database::Dialect::PostgreSQL) {
    const auto it = pgDataTypes().find(column.DataType);
    return it == pgDataTypes().end() ? "string" : std::string(it->second);
  }
  const std::string key = LowerSimple(column.DataType);
  if (key == "tinyint") return tinyintType(column);
  const auto it = dataTypes().find(key);
  return it == dataTypes().end() ? "string" : std::string(it->second);
}

std::string GoCommentText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    if (!r.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (r.rune == 0) {
      out += "\\x00";
    } else if (r.rune == 0xfeff) {
      out += "\\ufeff";
    } else {
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

ModelField ToField(const Column& column, std::string_view table, const FieldOptions& options) {
  const database::ColumnMeta& meta = column.Meta;
  const std::string comment = meta.Comment.value_or("");
  ModelField field;
  FieldType type = FieldTypeOf(meta, table, options);
  field.Type = std::move(type.Type);
  field.Imports = std::move(type.Imports);
  field.ColumnName = meta.Name;
  // The tag carries the comment as it is (Go escapes hold every byte); the Go comment beside
  // the field gets only what Go source can hold.
  field.ColumnComment = GoCommentText(withEnumLabels(comment, meta.EnumLabels));
  field.MultilineComment = field.ColumnComment.find('\n') != std::string::npos;
  field.GORMTag = buildGormTag(column);
  if (const std::vector<std::string>* written = field.GORMTag.Get("default")) {
    if (auto gorm = GormDefaultOf(field.Type, written->front(), meta)) {
      field.GORMTag.Set("default", {std::move(*gorm)});
    } else {
      field.GORMTag.Remove("default");
    }
  }
  // The full type is known for every MySQL column, so the model carries no "type" setting. On
  // PostgreSQL it stays: it says what the Go type can't (uuid, jsonb, numeric(12,2), an enum).
  if (meta.ColumnType && meta.Dialect == database::Dialect::MySQL) field.GORMTag.Remove("type");
  field.Tag.Set("json", {JsonKeyOf(meta.Name, options.Json)});
  if (std::string gorm = GormTagOf(field.GORMTag, comment); !gorm.empty()) {
    field.Tag.Set("gorm", {std::move(gorm)});
  }
  return field;
}

std::vector<ModelField> getFields(const std::vector<Column>& columns, std::string_view table,
                                  const FieldOptions& options) {
  std::vector<ModelField> fields;
  fields.reserve(columns.size());
  std::vector<std::string> column_names;
  column_names.reserve(columns.size());
  for (const Column& column : columns) column_names.push_back(column.Meta.Name);
  std::vector<std::string> names = StructFieldNamesOf(column_names);
  const std::vector<std::string> styled = styledJSONKeysOf(column_names, options.Json);
  std::vector<std::string> json_keys = StructJSONKeysOf(styled);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ModelField field = ToField(columns[i], table, options);
    field.Name = std::move(names[i]);
    if (json_keys[i] != JsonKeyOf(column_names[i], options.Json)) {
      field.Tag.Set("json", {std::move(json_keys[i])});
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

}  // namespace tabulen
