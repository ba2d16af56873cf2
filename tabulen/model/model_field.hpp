// Column-to-field mapping: one catalogue column (with the indexes that cover it) becomes one
// generated struct field with its Go type, GORM settings, JSON name and comment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "database/catalogue.hpp"
#include "tabulen/field/tag_set.hpp"

namespace tabulen::model {

struct ModelField {
  std::string Name;
  std::string Type;
  std::string ColumnName;
  std::string ColumnComment;
  bool MultilineComment = false;
  field::TagSet Tag{field::TagSet::Flavour::StructTag};
  field::TagSet GORMTag{field::TagSet::Flavour::Settings};

  // The rendered struct tag, without backquotes. The first call stores the "gorm" entry.
  std::string Tags();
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
field::TagSet buildGormTag(const Column& column);
std::string defaultTagValue(const database::ColumnMeta& column);
bool needDefaultTag(const database::ColumnMeta& column, const std::string& value);
ModelField ToField(const Column& column);
std::vector<ModelField> getFields(const std::vector<Column>& columns);

}  // namespace tabulen::model
