#include "vantrex/model_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kDir = std::string(VANTREX_SOURCE_DIR) + "/tests/vantrex/testdata/scanner/";

// "GoName=ColName" per field, in order.
std::vector<std::string> fieldsOf(const vantrex::structInfo& info) {
  std::vector<std::string> out;
  for (const auto& f : info.Fields) out.push_back(f.GoName + "=" + f.ColName);
  return out;
}

TEST(ParseModelFile, ReadsStructTableAndColumnFields) {
  struct Case {
    const char* name;
    const char* file;
    const char* struct_name;
    const char* table;
    const char* table_const;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"sample model with constant",
       "ps_module_shop.go",
       "PsModuleShop",
       "ps_module_shop",
       "TableNamePsModuleShop",
       {"IDModule=id_module", "IDShop=id_shop", "EnableDevice=enable_device"}},
      // no TableName constant (a var does not count); embedded fields and tags without a
      // column are left out; a tag written as an interpreted string counts, as reflect reads
      // it; "a, b" counts once; the column setting is found wherever it stands in the gorm
      // tag, as GORM finds it
      {"derived table name and tag edge cases",
       "derived_name.go",
       "IDModule",
       "i_d_module",
       "",
       {"ID=id", "Double=double", "Spaced= x", "A=a_b", "Late=late", "Cut=id_module", "Lead=lead"}},
      // the last struct names the model, fields of both count, a non-literal constant value
      // sets only the constant's name
      {"two structs", "two_structs.go", "Second", "second", "TableNameNoLit", {"A=a", "B=b"}},
      // the generator writes a column name that a raw string can't hold as Go escapes, which
      // read back as the name
      {"escaped column names",
       "escaped_columns.go",
       "Q",
       "q",
       "TableNameQ",
       {"SayHi=say\"hi", "BackSlash=back\\slash", "TabX=tab\tx", "Tick=a`b"}},
      // names with spaces and ";" (written "\;" for GORM's parser) read back whole; a tag
      // that stops being key:"value" pairs hides what follows, as it does from reflect
      {"spaced and semicolon column names",
       "spaced_columns.go",
       "R",
       "r",
       "TableNameR",
       {"OrderDate=Order Date", "AB=a;b", "SlashSemi=c\\;d", "EndSlash=e\\", "KeyFirst=k",
        "BadTag=bad"}},
      // an enum label's typed constant is never the table-name constant, even when its name
      // begins like one; association fields name no column
      {"enum constants and associations",
       "enum_and_associations.go",
       "TableNameX",
       "table_name_x",
       "TableNameTableNameX",
       {"ID=id", "Status=status"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kDir + c.file;
    auto info = vantrex::parseModelFile(path);
    ASSERT_TRUE(info.has_value()) << info.error().message();
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ((*info)->Name, c.struct_name);
    EXPECT_EQ((*info)->Table, c.table);
    EXPECT_EQ((*info)->TableConst, c.table_const);
    EXPECT_EQ(fieldsOf(**info), c.fields);
    EXPECT_EQ((*info)->FilePath, path);
  }
}

TEST(ParseModelFile, FileWithoutStructIsNoResultAndNoError) {
  auto info = vantrex::parseModelFile(kDir + "no_struct.go");
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_FALSE(info->has_value());
}

TEST(ParseModelFile, Failures) {
  auto broken = vantrex::parseModelFile(kDir + "broken.go");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), kDir + "broken.go:4:7: expected type, found '-'");

  auto missing = vantrex::parseModelFile(kDir + "missing.go");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + kDir + "missing.go: no such file or directory");
}

// Each case as GORM's schema.Parse reads the column (checked against GORM itself).
TEST(ParseColumnTag, AsGormReadsIt) {
  struct Case {
    const char* tag;
    const char* column;
  };
  const Case cases[] = {
      {"column:id_module;primaryKey", "id_module"},
      {"primaryKey; column:late ;x", "late "},
      {"column: x", " x"},
      {"type:int;Column:x", "x"},
      {" COLUMN :sp", "sp"},
      {"column", "COLUMN"},
      {"primaryKey", ""},
      {"", ""},
      {"column:", ""},
      {"column:a;column:b", "b"},
      // "\;" is a ";" of the value, a backslash at the very end stays
      {"column:a\\;b;not null", "a;b"},
      {"x:1\\;column:no;column:yes", "yes"},
      {"column:a\\\\;b", "a\\;b"},
      {"column:a\\", "a\\"},
      // a backslash before a double quote is dropped
      {"column:q\\\"r", "q\"r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(vantrex::parseColumnTag(c.tag), c.column);
  }
}

TEST(ToSnakeCase, UpperCaseRunesGetUnderscores) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"PsModuleShop", "ps_module_shop"},
      {"IDModule", "i_d_module"},
      {"already_snake", "already_snake"},
      {"ÄpfelÖl", "äpfel_öl"},
      {"a\xff"
       "B",
       "a\xEF\xBF\xBD_b"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(vantrex::toSnakeCase(c.in), c.out);
  }
}

}  // namespace
