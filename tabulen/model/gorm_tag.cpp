// The GORM settings of a field: column, keys, nullability, indexes, default and comment.
#include <string_view>

#include "tabulen/model/model_field.hpp"
#include "tabulen/unicode_text.hpp"

namespace tabulen::model {
namespace {

using database::ColumnMeta;
using database::ScanKind;

void addKeySettings(const ColumnMeta& column, field::TagSet& tag) {
  if (column.HasPrimaryKey && column.PrimaryKey) {
    tag.Set("primaryKey", {""});
    if (column.HasAutoIncrement) {
      tag.Set("autoIncrement", {column.AutoIncrement ? "true" : "false"});
    }
  } else if (column.HasNullable && !column.Nullable) {
    tag.Set("not null", {""});
  }
}

// The primary key is already stated by "primaryKey"; every other index names the column's
// position in it.
void addIndexSettings(const std::vector<ColumnIndex>& indexes, field::TagSet& tag) {
  for (const ColumnIndex& entry : indexes) {
    if (entry.Index.PrimaryKey) continue;
    std::string value = entry.Index.Name + ",priority:" + std::to_string(entry.Priority);
    tag.Append(entry.Index.Unique ? "uniqueIndex" : "index", {std::move(value)});
  }
}

std::string escapeLineFeeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out.append("\\n");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Go's strings.Trim with a cut set of ASCII characters.
std::string_view trimSet(std::string_view text, std::string_view cut) {
  const std::size_t first = text.find_first_not_of(cut);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(cut) - first + 1);
}

}  // namespace

std::string defaultTagValue(const ColumnMeta& column) {
  if (!column.HasDefaultValue) return "";
  // A blank default would vanish from the settings text, so it keeps its quotes.
  if (IsOnlyWhiteSpace(column.DefaultValue)) return "'" + column.DefaultValue + "'";
  return column.DefaultValue;
}

bool needDefaultTag(const ColumnMeta& column, const std::string& value) {
  if (value.empty()) return false;
  switch (column.ScanKind) {
    case ScanKind::Integer:
    case ScanKind::Float:
      return value != "0";
    case ScanKind::String:
      return true;
    case ScanKind::NullableWrapper:
      return !trimSet(value, "'0:-").empty();
    case ScanKind::Bytes:
    case ScanKind::Other:
      break;
  }
  return column.Name != "created_at" && column.Name != "updated_at";
}

field::TagSet buildGormTag(const Column& column) {
  const ColumnMeta& meta = column.Meta;
  field::TagSet tag(field::TagSet::Flavour::Settings);
  tag.Set("column", {meta.Name});
  tag.Set("type", {meta.HasColumnType ? meta.ColumnType : meta.DataType});
  addKeySettings(meta, tag);
  addIndexSettings(column.Indexes, tag);
  if (std::string value = defaultTagValue(meta); needDefaultTag(meta, value)) {
    tag.Set("default", {std::move(value)});
  }
  if (meta.HasComment && !meta.Comment.empty()) tag.Set("comment", {escapeLineFeeds(meta.Comment)});
  return tag;
}

}  // namespace tabulen::model
