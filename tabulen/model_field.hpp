// Column-to-field mapping: one catalogue column (with the indexes that cover it) becomes one
// generated struct field with its Go type, GORM settings, JSON name and comment.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/catalogue_types.hpp"
#include "tabulen/field_options.hpp"
#include "tabulen/tag_set.hpp"

namespace tabulen {

struct ModelField {
  std::string Name;
  std::string Type;
  std::string ColumnName;
  std::string ColumnComment;
  bool MultilineComment = false;
  // The struct tag's entries ("gorm" and "json") as Go's reflect.StructTag.Get returns them;
  // complete once the field is built.
  TagSet Tag{TagSet::Flavour::StructTag};
  TagSet GORMTag{TagSet::Flavour::Settings};
  // Import paths the type needs beyond the template's (an override's package, database/sql).
  std::vector<GoImport> Imports;

  // The rendered struct tag, without backquotes.
  std::string Tags() const { return Tag.Build(); }
};

struct ColumnIndex {
  database::IndexMeta Index;
  std::int32_t Priority = 0;
};

// A column with the indexes that cover it, in index-list order.
struct Column {
  database::ColumnMeta Meta;
  std::vector<ColumnIndex> Indexes;
};

std::map<std::string, std::vector<ColumnIndex>> GroupByColumn(
    const std::vector<database::IndexMeta>& indexes);
std::string GetDataType(const database::ColumnMeta& column);
TagSet buildGormTag(const Column& column);
// The "gorm" entry of a field's tag for its settings and its column comment: the settings text
// without surrounding white space, as GORM reads it back.
std::string GormTagOf(const TagSet& settings, std::string_view comment);
std::string defaultTagValue(const database::ColumnMeta& column);
bool needDefaultTag(const database::ColumnMeta& column, const std::string& value);
// The default written for a field of Go type: the written default in the form GORM's schema
// parser takes for that type (a bool's b'1' as true, a string's value quoted where GORM would
// trim it), or nullopt where no form fits (18446744073709551615 for an int64, 7 for a bool).
std::optional<std::string> GormDefaultOf(std::string_view type, const std::string& written,
                                         const database::ColumnMeta& column);
// A comment's text as a Go comment can hold it: the bytes no Go source may hold (NUL, invalid
// UTF-8, a byte order mark) written as the escapes \x00, \xNN and \ufeff; any other text is
// returned as it is.
std::string GoCommentText(std::string_view text);
// Everything but the name: type, column, comment, settings and the struct tag, for a column of
// table under options (the default options are the fixed mapping).
ModelField ToField(const Column& column, std::string_view table = {},
                   const FieldOptions& options = {});
// One field per column, named by StructFieldNamesOf, its json key by StructJSONKeysOf over the
// keys of the json style (where the style makes two the same, the later gets "_" appended).
std::vector<ModelField> getFields(const std::vector<Column>& columns, std::string_view table = {},
                                  const FieldOptions& options = {});

}  // namespace tabulen
