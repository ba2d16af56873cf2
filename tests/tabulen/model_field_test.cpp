#include "tabulen/model_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tabulen/column_fixture.hpp"

namespace tabulen {
namespace {

using database::ColumnMeta;
using database::IndexMeta;
using database::ScanKind;
using namespace fixture;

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
  expectFields(
      fields,
      {
          {"IDModule", "int32", "column:id_module;primaryKey", "id_module"},
          {"IDShop", "int32", "column:id_shop;primaryKey;index:id_shop,priority:1", "id_shop"},
          // A bool holds no 7: GORM would refuse the default, so it is left out.
          {"EnableDevice", "bool", "column:enable_device;not null", "enable_device"},
          {"Code", "string",
           "column:code;not null;uniqueIndex:uq_code,priority:1;index:idx_code_name,priority:1",
           "code"},
          {"Label", "*string", "column:label;index:idx_code_name,priority:2;comment:Shown name",
           "label"},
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
  const ColumnMeta id =
      primary(column("id", "int", "int unsigned", false, ScanKind::Integer), true);
  expectFields(getFields(withIndexes({id}, {index("PRIMARY", {"id"})})),
               {{"ID", "int32", "column:id;primaryKey;autoIncrement:true", "id"}});
}

TEST(ModelFieldTest, NoColumnsNoFields) { EXPECT_TRUE(getFields({}).empty()); }

// Names match whatever their case, so "BIGINT" gives int64, but they must match whole: "UNSIGNED
// INT" is not taken for an int. A name without an entry, the empty one included, falls back to
// string. No full type is set here, which is why tinyint gives int32 and not bool.
TEST(ModelFieldTest, DataTypeTable) {
  const struct {
    const char* data_type;
    const char* want;
  } cases[] = {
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
      {"boolean", "bool"},        {"tinyint", "int32"},     {"BIGINT", "int64"},
      {"DateTime", "time.Time"},  {"set", "string"},        {"geometry", "string"},
      {"point", "string"},        {"", "string"},           {"UNSIGNED INT", "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_type);
    ColumnMeta meta;
    meta.DataType = c.data_type;
    EXPECT_EQ(GetDataType(meta), c.want);
  }
}

// The data type is compared without regard to case, but the full type is not: "TINYINT(1)" stays
// int32. The closing parenthesis matters too, or "tinyint(10)" would pass for width one. White
// space around the full type is ignored, the no-break space included. A width inside the data type
// itself matches no entry and ends as string.
TEST(ModelFieldTest, TinyintIsBoolOnlyForDisplayWidthOne) {
  const struct {
    const char* name;
    const char* data_type;
    const char* column_type;  // nullptr: full type unknown
    const char* want;
  } cases[] = {
      {"width one", "tinyint", "tinyint(1)", "bool"},
      {"width one unsigned", "tinyint", "tinyint(1) unsigned", "bool"},
      {"surrounding white space", "tinyint", " \ttinyint(1)\u00a0", "bool"},
      {"upper-case data type", "TINYINT", "tinyint(1)", "bool"},
      {"width two", "tinyint", "tinyint(2)", "int32"},
      {"width four", "tinyint", "tinyint(4)", "int32"},
      {"width ten", "tinyint", "tinyint(10)", "int32"},
      {"no width", "tinyint", "tinyint unsigned", "int32"},
      {"upper-case full type", "tinyint", "TINYINT(1)", "int32"},
      {"full type unknown", "tinyint", nullptr, "int32"},
      {"full type unknown, data type carries it", "tinyint(1)", nullptr, "string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnMeta meta;
    meta.DataType = c.data_type;
    // Left unset when unknown, which is a different state from an empty string.
    if (c.column_type != nullptr) meta.ColumnType = c.column_type;
    EXPECT_EQ(GetDataType(meta), c.want);
  }
}

// A nullable column gets a pointer to its base type, slices included: a nullable bit is *[]uint8.
// gorm.DeletedAt replaces the type only if the name is exactly "deleted_at" and the base type is
// time.Time, and then nullability no longer counts. So "Deleted_At" stays *time.Time and an int
// "deleted_at" stays *int32. Unsigned makes no difference to the integer type.
TEST(ModelFieldTest, FieldTypes) {
  const struct {
    const char* name;
    const char* column;
    const char* data_type;
    const char* column_type;
    bool nullable;
    const char* want;
  } cases[] = {
      {"nullable bit", "b", "bit", "bit(8)", true, "*[]uint8"},
      {"nullable blob", "b", "blob", "blob", true, "*[]byte"},
      {"nullable json", "j", "json", "json", true, "*string"},
      {"nullable flag", "f", "tinyint", "tinyint(1)", true, "*bool"},
      {"nullable datetime", "d", "datetime", "datetime", true, "*time.Time"},
      {"set", "s", "set", "set('a','b')", false, "string"},
      {"int unsigned", "u", "int", "int unsigned", false, "int32"},
      {"bigint unsigned", "u", "bigint", "bigint unsigned", false, "int64"},
      {"deleted_at date", "deleted_at", "date", "date", true, "gorm.DeletedAt"},
      {"deleted_at datetime not null", "deleted_at", "datetime", "datetime", false,
       "gorm.DeletedAt"},
      {"deleted_at timestamp", "deleted_at", "timestamp", "timestamp", true, "gorm.DeletedAt"},
      {"deleted_at time", "deleted_at", "time", "time", true, "gorm.DeletedAt"},
      {"name compared with case", "Deleted_At", "datetime", "datetime", true, "*time.Time"},
      {"deleted_at int", "deleted_at", "int", "int", true, "*int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scan kind is the same in all cases, even those that are not nullable, so the pointer
    // must come from the nullable flag.
    const ColumnMeta meta =
        column(c.column, c.data_type, c.column_type, c.nullable, ScanKind::NullableWrapper);
    EXPECT_EQ(ToField({meta, {}}).Type, c.want);
  }
  ColumnMeta unknown = column("n", "int", "int", true, ScanKind::NullableWrapper);
  // Nullability has three states. Cleared, it gives int32, where true would give *int32.
  unknown.Nullable.reset();
  EXPECT_EQ(ToField({unknown, {}}).Type, "int32") << "unknown nullability stays plain";
}

// The comment beside a field is Go source; the tag carries the comment's bytes as escapes.
TEST(ModelFieldTest, CommentBytesGoSourceCannotHold) {
  // Values with a NUL are built with an explicit length, as the literal would otherwise end at
  // that byte. In the first case a typed backslash stays single in the Go comment but is doubled
  // in the tag, so that it reads back as one.
  const struct {
    const char* name;
    std::string comment;
    std::string go_comment;
    std::string tag_comment;  // as written in the tag
  } cases[] = {
      {"plain text as it is", "Größe \t ☃ \\x00", "Größe \t ☃ \\x00", "Größe \\t ☃ \\\\x00"},
      {"NUL", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
      {"invalid UTF-8", "a\xff\xc3", "a\\xff\\xc3", "a\\xff\\xc3"},
      {"byte order mark", "\ufeffa", "\\ufeffa", "\\ufeffa"},
      {"NUL on a second line", std::string("a\n\0", 3), "a\n\\x00", "a\\n\\x00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ModelField field = ToField(
        {withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), c.comment), {}});
    EXPECT_EQ(field.ColumnComment, c.go_comment);
    // Checked against the raw comment: line breaks are kept, so escaping other bytes must not
    // change the answer.
    EXPECT_EQ(field.MultilineComment, c.comment.find('\n') != std::string::npos);
    EXPECT_EQ(field.Tags(), "gorm:\"column:c;comment:" + c.tag_comment + "\" json:\"c\"");
  }
}

// Only the JSON key is adapted; the GORM column keeps the real name, or queries would miss it.
// "x,y" would become "x_y", but the second column owns that key, so the first gets "x_y_". For "-"
// the key is written "-,", which encoding/json reads as a field named "-" and not as one to skip.
TEST(ModelFieldTest, JSONKeysOfAStruct) {
  const std::vector<ModelField> fields =
      getFields(withIndexes({column("x,y", "int", "int", true, ScanKind::NullableWrapper),
                             column("x_y", "int", "int", true, ScanKind::NullableWrapper),
                             column("-", "int", "int", true, ScanKind::NullableWrapper)},
                            {}));
  // The lines below index the fields, so a wrong count stops the test first.
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].Tags(), "gorm:\"column:x,y\" json:\"x_y_\"");
  EXPECT_EQ(fields[1].Tags(), "gorm:\"column:x_y\" json:\"x_y\"");
  EXPECT_EQ(fields[2].Tags(), "gorm:\"column:-\" json:\"-,\"");
}

}  // namespace
}  // namespace tabulen
