// The GORM settings of a field: column, keys, nullability, indexes, default and comment.
#include <string_view>

#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/unicode_text.hpp"

namespace tabulen {
namespace {

using database::ColumnMeta;
using database::ScanKind;

void addKeySettings(const ColumnMeta& column, TagSet& tag) {
  if (column.PrimaryKey.value_or(false)) {
    tag.Set("primaryKey", {""});
    if (column.AutoIncrement) {
      tag.Set("autoIncrement", {*column.AutoIncrement ? "true" : "false"});
    }
  } else if (column.Nullable.has_value() && !*column.Nullable) {
    tag.Set("not null", {""});
  }
  // GORM's permission "->": read, never written. Generated columns (and MariaDB's row start and
  // end, PostgreSQL's GENERATED ALWAYS identities) refuse every written value.
  if (column.ReadOnly) tag.Set("->", {""});
  if (column.Dialect != database::Dialect::PostgreSQL) return;
  // A serial or identity column that is no key is filled by the server too: GORM leaves it out
  // of an INSERT while it holds its zero value.
  if (!column.PrimaryKey.value_or(false) && column.AutoIncrement.value_or(false)) {
    tag.Set("autoIncrement", {"true"});
  }
}

// The primary key is already stated by "primaryKey"; every other index names the column's
// position in it.
void addIndexSettings(const std::vector<ColumnIndex>& indexes, TagSet& tag) {
  for (const ColumnIndex& entry : indexes) {
    if (entry.Index.PrimaryKey) continue;
    // GORM's index parser reads the class among the index's options.
    const std::string cls = entry.Index.Class.empty() ? "" : ",class:" + entry.Index.Class;
    std::string value = entry.Index.Name + cls + ",priority:" + std::to_string(entry.Priority);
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

}  // namespace

std::string defaultTagValue(const ColumnMeta& column) {
  if (!column.DefaultValue) return "";
  // A blank default would vanish from the settings text, so it keeps its quotes.
  if (IsOnlyWhiteSpace(*column.DefaultValue)) return "'" + *column.DefaultValue + "'";
  return *column.DefaultValue;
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
      return !base::Trim(value, "'0:-").empty();
    case ScanKind::Bytes:
    case ScanKind::Other:
      break;
  }
  return column.Name != "created_at" && column.Name != "updated_at";
}

TagSet buildGormTag(const Column& column) {
  const ColumnMeta& meta = column.Meta;
  TagSet tag(TagSet::Flavour::Settings);
  tag.Set("column", {meta.Name});
  tag.Set("type", {meta.ColumnType.value_or(meta.DataType)});
  addKeySettings(meta, tag);
  addIndexSettings(column.Indexes, tag);
  if (std::string value = defaultTagValue(meta); needDefaultTag(meta, value)) {
    tag.Set("default", {std::move(value)});
  }
  if (!meta.Comment.value_or("").empty()) tag.Set("comment", {escapeLineFeeds(*meta.Comment)});
  return tag;
}

std::string GormTagOf(const TagSet& settings, std::string_view comment) {
  const std::string built = settings.Build();
  const std::string_view trimmed = base::TrimSpace(built);
  const std::vector<std::string>* values = settings.Get("comment");
  const std::string stored = escapeLineFeeds(comment);
  const std::string written = EscapeSettingValue(stored);
  if (stored.size() == comment.size() || values == nullptr || *values != std::vector{stored} ||
      !built.ends_with(written)) {
    return std::string(trimmed);
  }
  // The comment sorts last, and its "\n" are no white space, so trimming cut at most white
  // space after its last line feed. Go reads each "\n" back as the line feed it stands for.
  const std::size_t comment_at = built.size() - written.size();
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - built.data());
  const std::size_t kept = lead + trimmed.size() - comment_at;
  std::size_t raw = 0;
  for (std::size_t seen = 0; seen < kept; ++raw) {
    const bool quote_after_backslash = comment[raw] == '"' && raw > 0 && comment[raw - 1] == '\\';
    seen += comment[raw] == '\n' || comment[raw] == ';' || quote_after_backslash ? 2 : 1;
  }
  return std::string(trimmed.substr(0, comment_at - lead)) +
         EscapeSettingValue(comment.substr(0, raw));
}

}  // namespace tabulen
