#include "tabulen/model/model_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulen::model {
namespace {

using database::ColumnMeta;
using database::IndexMeta;
using database::ScanKind;

// A column as MySQL's catalogue reports it: full type, nullability and key flags known.
ColumnMeta column(const std::string& name, const std::string& data_type,
                  const std::string& column_type, bool nullable, ScanKind kind) {
  ColumnMeta c;
  c.Name = name;
  c.DataType = data_type;
  c.ColumnType = column_type;
  c.HasColumnType = true;
  c.Nullable = nullable;
  c.HasNullable = true;
  c.HasPrimaryKey = true;
  c.HasUnique = true;
  c.HasComment = true;
  c.ScanKind = kind;
  return c;
}

ColumnMeta withDefault(ColumnMeta c, const std::string& value) {
  c.DefaultValue = value;
  c.HasDefaultValue = true;
  return c;
}

ColumnMeta withComment(ColumnMeta c, const std::string& comment) {
  c.Comment = comment;
  return c;
}

ColumnMeta primary(ColumnMeta c, bool auto_increment = false) {
  c.PrimaryKey = true;
  if (auto_increment) c.AutoIncrement = c.HasAutoIncrement = true;
  return c;
}

IndexMeta index(const std::string& name, std::vector<std::string> columns, bool unique = false) {
  return IndexMeta{"t", name, std::move(columns), name == "PRIMARY", unique || name == "PRIMARY"};
}

// Pairs every column with its indexes the way the generator does.
std::vector<Column> withIndexes(const std::vector<ColumnMeta>& metas,
                                const std::vector<IndexMeta>& indexes) {
  const auto grouped = GroupByColumn(indexes);
  std::vector<Column> columns;
  for (const ColumnMeta& meta : metas) {
    const auto it = grouped.find(meta.Name);
    columns.push_back({meta, it == grouped.end() ? std::vector<ColumnIndex>{} : it->second});
  }
  return columns;
}

struct FieldWant {
  const char* name;
  const char* type;
  const char* settings;
  const char* json;
};

void expectFields(std::vector<ModelField> fields, const std::vector<FieldWant>& want) {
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

TEST(ModelFieldTest, WorkedExampleTable) {
  const std::vector<ColumnMeta> metas = {
      primary(column("id_module", "int", "int unsigned", false, ScanKind::Integer)),
      primary(column("id_shop", "int", "int unsigned", false, ScanKind::Integer)),
      withDefault(column("enable_device", "tinyint", "tinyint(1)", false, ScanKind::Integer), "7"),
      column("code", "varchar", "varchar(32)", false, ScanKind::String),
      withComment(column("label", "varchar", "varchar(64)", true, ScanKind::NullableWrapper),
                  "Shown name"),
      withDefault(column("qty", "int", "int", true, ScanKind::NullableWrapper), "0"),
      withDefault(column("position", "int", "int", false, ScanKind::Integer), "1"),
      column("deleted_at", "datetime", "datetime", true, ScanKind::NullableWrapper),
      withComment(column("note", "text", "text", false, ScanKind::String), "a\nb"),
  };
  const std::vector<IndexMeta> indexes = {
      index("PRIMARY", {"id_module", "id_shop"}),
      index("id_shop", {"id_shop"}),
      index("idx_code_name", {"code", "label"}),
      index("uq_code", {"code"}, true),
  };
  std::vector<ModelField> fields = getFields(withIndexes(metas, indexes));
  expectFields(fields, {
      {"IDModule", "int32", "column:id_module;primaryKey", "id_module"},
      {"IDShop", "int32", "column:id_shop;primaryKey;index:id_shop,priority:1", "id_shop"},
      {"EnableDevice", "bool", "column:enable_device;not null;default:7", "enable_device"},
      {"Code", "string",
       "column:code;not null;uniqueIndex:uq_code,priority:1;index:idx_code_name,priority:1", "code"},
      {"Label", "*string", "column:label;index:idx_code_name,priority:2;comment:Shown name", "label"},
      {"Qty", "*int32", "column:qty", "qty"},
      {"Position", "int32", "column:position;not null;default:1", "position"},
      {"DeletedAt", "gorm.DeletedAt", "column:deleted_at", "deleted_at"},
      {"Note", "string", "column:note;not null;comment:a\\nb", "note"},
  });
  EXPECT_EQ(fields[8].ColumnComment, "a\nb");
  EXPECT_TRUE(fields[8].MultilineComment);
  EXPECT_EQ(fields[4].ColumnComment, "Shown name");
  EXPECT_FALSE(fields[4].MultilineComment);

  // The `id` row comes from another table whose primary key it is alone.
  const ColumnMeta id = primary(column("id", "int", "int unsigned", false, ScanKind::Integer), true);
  expectFields(getFields(withIndexes({id}, {index("PRIMARY", {"id"})})),
               {{"ID", "int32", "column:id;primaryKey;autoIncrement:true", "id"}});
}

TEST(ModelFieldTest, NoColumnsNoFields) { EXPECT_TRUE(getFields({}).empty()); }

}  // namespace
}  // namespace tabulen::model
