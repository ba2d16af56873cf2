// Catalogue columns and indexes as MySQL reports them, and the field checks shared by the
// mapping tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tabulen/model_field.hpp"

namespace tabulen::fixture {

using database::ColumnMeta;
using database::IndexMeta;
using database::ScanKind;

// Default value and auto increment are not assigned here; the helpers below add them. They take
// and return a column by value, so calls can be nested, as in primary(column(...), true).
inline ColumnMeta column(const std::string& name, const std::string& data_type,
                         const std::string& column_type, bool nullable, ScanKind kind) {
  ColumnMeta c;
  c.Name = name;
  c.DataType = data_type;
  c.ColumnType = column_type;
  c.Nullable = nullable;
  c.PrimaryKey = false;
  c.Unique = false;
  c.Comment = "";
  c.ScanKind = kind;
  return c;
}

inline ColumnMeta withDefault(ColumnMeta c, const std::string& value) {
  c.DefaultValue = value;
  return c;
}

inline ColumnMeta withComment(ColumnMeta c, const std::string& comment) {
  c.Comment = comment;
  return c;
}

inline ColumnMeta primary(ColumnMeta c, bool auto_increment = false) {
  c.PrimaryKey = true;
  // Passing false leaves AutoIncrement as it was rather than setting it to false.
  if (auto_increment) c.AutoIncrement = true;
  return c;
}

// The name PRIMARY makes an index both primary and unique, whatever the unique argument says.
inline IndexMeta index(const std::string& name, std::vector<std::string> columns,
                       bool unique = false) {
  return IndexMeta{"t", name, std::move(columns), name == "PRIMARY", unique || name == "PRIMARY"};
}

// Pairs every column with its indexes the way the generator does.
inline std::vector<Column> withIndexes(const std::vector<ColumnMeta>& metas,
                                       const std::vector<IndexMeta>& indexes) {
  const auto grouped = GroupByColumn(indexes);
  std::vector<Column> columns;
  for (const ColumnMeta& meta : metas) {
    const auto it = grouped.find(meta.Name);
    // A column without an index gets an empty list, and the order of metas is kept.
    columns.push_back({meta, it == grouped.end() ? std::vector<ColumnIndex>{} : it->second});
  }
  return columns;
}

struct FieldWant {
  const char* name;
  const char* type;
  const char* settings;
  // Also the expected column name.
  const char* json;
};

// Takes the fields by value, so rendering tags works on a copy. A size mismatch returns from this
// helper before any indexing, but the calling test goes on. Settings "column:id" with json "id"
// expect the tag gorm:"column:id" json:"id".
inline void expectFields(std::vector<ModelField> fields, const std::vector<FieldWant>& want) {
  ASSERT_EQ(fields.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].json);
    EXPECT_EQ(fields[i].Name, want[i].name);
    EXPECT_EQ(fields[i].Type, want[i].type);
    EXPECT_EQ(fields[i].ColumnName, want[i].json);
    const std::string tag =
        std::string("gorm:\"") + want[i].settings + "\" json:\"" + want[i].json + "\"";
    EXPECT_EQ(fields[i].Tags(), tag);
    EXPECT_EQ(fields[i].Tags(), tag) << "a second rendering must not change the tag";
  }
}

}  // namespace tabulen::fixture
