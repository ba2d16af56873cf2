#include "tabulen/field/tag_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulen::field {
namespace {

using Flavour = TagSet::Flavour;

TEST(TagSetTest, KeysRenderByPriorityThenByteOrder) {
  TagSet tag(Flavour::Settings);
  // Inserted in an order that matches neither rule.
  for (const char* key : {"comment", "zeta", "default", "index", "uniqueIndex", "not null",
                          "autoIncrement", "primaryKey", "type", "column", "Zed", "alpha"}) {
    tag.Set(key, {std::string("v")});
  }
  EXPECT_EQ(tag.Build(),
            "column:v;type:v;primaryKey:v;autoIncrement:v;not null:v;uniqueIndex:v;index:v;"
            "default:v;Zed:v;alpha:v;comment:v;zeta:v");

  TagSet st(Flavour::StructTag);
  st.Set("xml", {"x"});
  st.Set("json", {"j"});
  st.Set("gorm", {"g"});
  st.Set("column", {"c"});
  EXPECT_EQ(st.Build(), R"(gorm:"g" json:"j" column:"c" xml:"x")");
}

TEST(TagSetTest, SetAppendRemove) {
  TagSet tag(Flavour::Settings);
  tag.Append("index", {"a,priority:1"});  // behaves as Set on a missing key
  tag.Append("index", {"b,priority:2", "c,priority:1"});
  tag.Set("column", {"id"});
  tag.Set("column", {"code"});  // replaces
  tag.Set("type", {"int"});
  tag.Remove("type");
  tag.Remove("missing");
  EXPECT_FALSE(tag.Has("type"));
  ASSERT_NE(tag.Get("index"), nullptr);
  EXPECT_EQ(*tag.Get("index"),
            (std::vector<std::string>{"a,priority:1", "b,priority:2", "c,priority:1"}));
  EXPECT_EQ(tag.Build(), "column:code;index:a,priority:1;index:b,priority:2;index:c,priority:1");
}

TEST(TagSetTest, SettingsRenderingOfEmptyParts) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> entries;
    const char* want;
  } cases[] = {
      {"empty set", {}, ""},
      {"key without values", {{"primaryKey", {}}}, "primaryKey"},
      {"key with an empty value",
       {{"primaryKey", {""}}, {"column", {"id"}}},
       "column:id;primaryKey"},
      {"empty key without values", {{"", {}}, {"column", {"id"}}}, "column:id"},
      {"empty key, value alone", {{"", {"raw"}}}, "raw"},
      {"empty key and value skipped", {{"", {"", "x"}}}, "x"},
      {"values verbatim", {{"comment", {"a;b:\"c\""}}}, "comment:a;b:\"c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TagSet tag(Flavour::Settings);
    for (const auto& [key, values] : c.entries) tag.Set(key, values);
    EXPECT_EQ(tag.Build(), c.want);
  }
}

TEST(TagSetTest, StructTagRenderingOfEmptyParts) {
  TagSet tag(Flavour::StructTag);
  EXPECT_EQ(tag.Build(), "");
  tag.Set("", {"dropped"});
  tag.Set("json", {""});
  tag.Set("gorm", {"comment:say \"hi\""});
  EXPECT_EQ(tag.Build(), R"(gorm:"comment:say "hi"" json:"")");
}

TEST(TagSetTest, KeyPriorityTable) {
  EXPECT_EQ(KeyPriority("gorm"), 100);
  EXPECT_EQ(KeyPriority("json"), 99);
  EXPECT_EQ(KeyPriority("default"), 3);
  EXPECT_EQ(KeyPriority("comment"), 0);
  EXPECT_EQ(KeyPriority("Column"), 0);  // case matters
}

}  // namespace
}  // namespace tabulen::field
