#include "tabulen/tag_set.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulen {
namespace {

using Flavour = TagSet::Flavour;

// The order of insertion must not show, so that the same model always gives the same text. Keys of
// equal priority sort by bytes, which puts "Zed" before "alpha".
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
  // Priorities are shared by both flavours: "column" sorts low among struct tag keys because
  // "gorm" and "json" rank above it.
  EXPECT_EQ(st.Build(), R"(gorm:"g" json:"j" column:"c" xml:"x")");
}

TEST(TagSetTest, SetAppendRemove) {
  TagSet tag(Flavour::Settings);
  tag.Append("index", {"a,priority:1"});  // behaves as Set on a missing key
  // Append keeps the values already there and their order, while Set below throws the old ones
  // away.
  tag.Append("index", {"b,priority:2", "c,priority:1"});
  tag.Set("column", {"id"});
  tag.Set("column", {"code"});  // replaces
  tag.Set("type", {"int"});
  tag.Remove("type");
  // Removing a key that is not there does nothing.
  tag.Remove("missing");
  EXPECT_FALSE(tag.Has("type"));
  // Get returns a null pointer for a missing key, so this must hold before the next line
  // dereferences it.
  ASSERT_NE(tag.Get("index"), nullptr);
  EXPECT_EQ(*tag.Get("index"),
            (std::vector<std::string>{"a,priority:1", "b,priority:2", "c,priority:1"}));
  // A key with several values is written once for each of them, as a column in three indexes needs
  // three index settings.
  EXPECT_EQ(tag.Build(), "column:code;index:a,priority:1;index:b,priority:2;index:c,priority:1");
}

// A key with no value, or with an empty one, is written bare, without a colon. An empty key
// contributes its values alone, and nothing if they are empty too. Each semicolon in a value gets
// a backslash, even one that already has one, because backslashes themselves are left as they are.
// Under an empty key the text is raw, so its semicolons stay separators.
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
      {"values verbatim but for \";\", which GORM's parser splits at",
       {{"comment", {"a;b:\"c\""}}, {"default", {"x\\;y;"}}},
       "default:x\\\\;y\\;;comment:a\\;b:\"c\""},
      {"an empty key's value is raw settings text", {{"", {"a;b"}}}, "a;b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TagSet tag(Flavour::Settings);
    for (const auto& [key, values] : c.entries) tag.Set(key, values);
    EXPECT_EQ(tag.Build(), c.want);
  }
}

// Here an empty key is dropped along with its value, as a struct tag has no form without a key. An
// empty value is still written, as a pair of quotes.
TEST(TagSetTest, StructTagRenderingOfEmptyParts) {
  TagSet tag(Flavour::StructTag);
  EXPECT_EQ(tag.Build(), "");
  tag.Set("", {"dropped"});
  tag.Set("json", {""});
  tag.Set("gorm", {"comment:say \"hi\""});
  EXPECT_EQ(tag.Build(), R"(gorm:"comment:say \"hi\"" json:"")");
}

// Go's reflect.StructTag.Get unquotes a tag value as a Go string, which lives inside a raw
// string literal: these are the texts that read back as the value.
TEST(TagSetTest, TagValuesAreWrittenToReadBack) {
  // Only what would not survive is escaped; line separators such as U+2028 stay. Invalid bytes are
  // escaped one by one, so "\xff\xc3" gives two escapes. The last case shows that the function is
  // not meant to run twice: it would escape its own backslashes.
  const struct {
    const char* name;
    std::string value;
    std::string written;
  } cases[] = {
      {"plain text as it is", "column:id;not null;comment:Shown name",
       "column:id;not null;comment:Shown name"},
      {"punctuation and letters outside ASCII as they are", "a;b:c,d'e été 数 \u2028",
       "a;b:c,d'e été 数 \u2028"},
      {"backslash", "C:\\dir", "C:\\\\dir"},
      {"double quote", "say \"hi\"", "say \\\"hi\\\""},
      {"backquote, which the raw string can't hold", "a`b", "a\\x60b"},
      {"named control escapes", "\a\b\f\n\r\t\v", "\\a\\b\\f\\n\\r\\t\\v"},
      {"other control bytes", std::string("\0\x01\x1f\x7f", 4), "\\x00\\x01\\x1f\\x7f"},
      {"C1 controls", "\u0080\u009f", "\\u0080\\u009f"},
      {"byte order mark, which no Go source may hold", "a\ufeffb", "a\\ufeffb"},
      {"invalid UTF-8 bytes", "a\xff\xc3", "a\\xff\\xc3"},
      {"an escape-looking text is escaped itself", "a\\nb", "a\\\\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeTagValue(c.value), c.written);
    // Build escapes by itself, so Set must be given the plain value.
    TagSet tag(Flavour::StructTag);
    tag.Set("json", {c.value});
    EXPECT_EQ(tag.Build(), "json:\"" + c.written + "\"");
  }
}

// What GORM's settings parser would misread: a ";" (a split), a backslash before a double quote
// (read as the quote alone), a value that ends in a backslash before another setting (joined to
// it). Checked against GORM itself end to end.
TEST(TagSetTest, SettingsGormReadsBackWhole) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string written;
  } cases[] = {
      {"a semicolon", {{"column", "c"}, {"default", "a;b"}}, "column:c;default:a\\;b"},
      {"a backslash before a semicolon",
       {{"column", "c"}, {"default", "a\\;b"}},
       "column:c;default:a\\\\;b"},
      {"a backslash before a double quote",
       {{"column", "c"}, {"comment", "x\\\"y"}},
       "column:c;comment:x\\\\\"y"},
      {"a double quote alone", {{"column", "c"}, {"comment", "x\"y"}}, "column:c;comment:x\"y"},
      {"a value that ends in a backslash goes last",
       {{"column", "c"}, {"default", "it\\"}, {"comment", "c"}},
       "column:c;comment:c;default:it\\"},
      {"a column name that ends in one too",
       {{"column", "c\\"}, {"not null", ""}},
       "not null;column:c\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TagSet tag(Flavour::Settings);
    for (const auto& [key, value] : c.settings)
      tag.Set(key, value.empty() ? std::vector<std::string>{} : std::vector<std::string>{value});
    EXPECT_EQ(tag.Build(), c.written);
  }
}

// Keys with a higher number come first. One that is not in the table gets 0, like "comment", and
// so sorts by bytes at the end.
TEST(TagSetTest, KeyPriorityTable) {
  EXPECT_EQ(KeyPriority("gorm"), 100);
  EXPECT_EQ(KeyPriority("json"), 99);
  EXPECT_EQ(KeyPriority("default"), 3);
  EXPECT_EQ(KeyPriority("comment"), 0);
  EXPECT_EQ(KeyPriority("Column"), 0);  // case matters
}

}  // namespace
}  // namespace tabulen
