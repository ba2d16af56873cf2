#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "tabulen/model_field.hpp"
#include "tests/tabulen/column_fixture.hpp"

namespace tabulen {
namespace {

using database::ColumnMeta;
using database::IndexMeta;
using database::ScanKind;
using namespace fixture;

// Whether a default is kept depends on the scan kind, the value and the column name. An empty
// value is dropped, and one of white space only gets single quotes. A plain "0" is dropped for
// Integer, Float and NullableWrapper but kept for String and Bytes; the match is narrow, so
// Integer "00" and Float "0.0" stay. For NullableWrapper a zero date goes too, yet a zero datetime
// with its space stays. Bytes and Other lose the default on created_at or updated_at, matched with
// case, so Created_At keeps its "x".
TEST(GormTagTest, DefaultValueByKind) {
  const struct {
    const char* name;
    ScanKind kind;
    const char* column;
    const char* value;  // nullptr: no default
    const char* want;   // nullptr: no default setting
  } cases[] = {
      {"no default", ScanKind::String, "c", nullptr, nullptr},
      {"empty default", ScanKind::String, "c", "", nullptr},
      {"one space is quoted", ScanKind::String, "c", " ", "' '"},
      {"unicode spaces are quoted", ScanKind::String, "c", "\t\u3000", "'\t\u3000'"},
      {"string zero", ScanKind::String, "c", "0", "0"},
      {"decimal zero", ScanKind::String, "c", "0.000000", "0.000000"},
      {"integer zero", ScanKind::Integer, "c", "0", nullptr},
      {"integer double zero", ScanKind::Integer, "c", "00", "00"},
      {"integer one", ScanKind::Integer, "c", "1", "1"},
      {"float zero", ScanKind::Float, "c", "0", nullptr},
      {"float zero point zero", ScanKind::Float, "c", "0.0", "0.0"},
      {"nullable zero", ScanKind::NullableWrapper, "c", "0", nullptr},
      {"zero date", ScanKind::NullableWrapper, "c", "0000-00-00", nullptr},
      {"quoted zero time", ScanKind::NullableWrapper, "c", "'00:00:00'", nullptr},
      {"zero datetime keeps its space", ScanKind::NullableWrapper, "c", "0000-00-00 00:00:00",
       "0000-00-00 00:00:00"},
      {"nullable ten", ScanKind::NullableWrapper, "c", "10", "10"},
      {"timestamp created_at", ScanKind::NullableWrapper, "created_at", "CURRENT_TIMESTAMP",
       "CURRENT_TIMESTAMP"},
      {"bytes zero", ScanKind::Bytes, "c", "0", "0"},
      {"bytes created_at", ScanKind::Bytes, "created_at", "x", nullptr},
      {"other updated_at", ScanKind::Other, "updated_at", "CURRENT_TIMESTAMP", nullptr},
      {"other Created_At", ScanKind::Other, "Created_At", "x", "x"},
      {"verbatim punctuation", ScanKind::String, "c", "a;b:\"c\"", "a;b:\"c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The database type is varchar in every case, even for Integer and Float, so differing results
    // come from the kind, the column name and the value alone.
    ColumnMeta meta = column(c.column, "varchar", "varchar(8)", true, c.kind);
    if (c.value != nullptr) meta = withDefault(meta, c.value);
    const TagSet tag = buildGormTag({meta, {}});
    const std::vector<std::string>* got = tag.Get("default");
    if (c.want == nullptr) {
      // The dereference is evaluated only when the expectation fails, which is when got is not
      // null, so a passing case never follows the null pointer.
      EXPECT_EQ(got, nullptr) << "default:" << (*got)[0];
    } else {
      ASSERT_NE(got, nullptr);
      // The setting holds exactly one value, still unescaped: a;b:"c" comes back as it went in,
      // since backslashes are added when the text is built.
      EXPECT_EQ(*got, std::vector<std::string>{c.want});
    }
  }
}

// Each default in the form GORM's schema parser takes for the field's Go type, or none where no
// form fits (GORM would refuse the whole model).
TEST(GormTagTest, DefaultsGormParsesForTheGoType) {
  const struct {
    const char* name;
    const char* type;
    std::string value;  // as the catalogue reports it
    std::optional<std::string> want;
  } cases[] = {
      {"a bit default as a bool", "bool", "b'0'", "false"},
      {"b'1' as a bool", "*bool", "b'1'", "true"},
      {"1 as a bool", "bool", "1", "1"},
      {"7 fits no bool", "bool", "7", std::nullopt},
      {"a bool of database/sql", "sql.NullBool", "b'1'", "true"},
      {"2^64-1 fits no int64", "int64", "18446744073709551615", std::nullopt},
      {"2^64-1 as a uint64", "uint64", "18446744073709551615", "18446744073709551615"},
      {"2^64-1 under sql.Null", "sql.Null[uint64]", "18446744073709551615", "18446744073709551615"},
      {"a negative uint", "uint32", "-1", std::nullopt},
      {"3,000,000,000 fits no int32, which GORM would set it into", "int32", "3000000000",
       std::nullopt},
      {"an int32's own range", "int32", "-2147483648", "-2147483648"},
      {"a uint8 of a bit literal", "uint8", "b'11111111'", "255"},
      {"256 fits no uint8", "sql.NullByte", "256", std::nullopt},
      {"leading zeros would read as octal", "int64", "010", "10"},
      {"a bit default as an integer", "sql.NullInt64", "b'101'", "5"},
      {"a fraction fits no integer", "int64", "1.5", std::nullopt},
      {"a float", "float64", "-1.5e3", "-1.5e3"},
      {"a decimal as float64", "*float64", "12.50", "12.50"},
      {"text fits no float", "float32", "abc", std::nullopt},
      {"an expression is the database's", "int64", "(1 + 1)", "(1 + 1)"},
      {"a time is not parsed", "time.Time", "current_timestamp()", "current_timestamp()"},
      {"bytes are not parsed", "[]uint8", "b'1'", "b'1'"},
      {"another package's type is not parsed", "decimal.Decimal", "0.00", "0.00"},
      {"plain text", "string", "abc", "abc"},
      {"blank text keeps its quotes", "string", " ", "' '"},
      {"quotes GORM would trim", "string", "'q'", "\"'q'\""},
      {"spaces GORM would trim", "*string", " a ", "' a '"},
      {"an end that is a double quote survives no form", "string", "\"dq\"", std::nullopt},
      {"text null is the database's", "string", "NULL", "NULL"},
      {"text with parentheses is the database's", "string", "'f(x)'", "'f(x)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ColumnMeta meta =
        withDefault(column("c", "varchar", "varchar(9)", false, ScanKind::String), c.value);
    EXPECT_EQ(GormDefaultOf(c.type, defaultTagValue(meta), meta), c.want);
  }
}

TEST(GormTagTest, KeysIndexesAndComments) {
  ColumnMeta no_full_type = column("x", "int", "", false, ScanKind::Integer);
  no_full_type.ColumnType.reset();
  ColumnMeta ai_false = primary(column("k", "int", "int", false, ScanKind::Integer));
  ai_false.AutoIncrement = false;
  IndexMeta fulltext = index("ft_body", {"body"});
  fulltext.Class = "FULLTEXT";
  ColumnMeta generated =
      withComment(column("full", "varchar", "varchar(30)", false, ScanKind::String), "c");
  generated.ReadOnly = true;
  const struct {
    const char* name;
    ColumnMeta meta;
    std::vector<IndexMeta> indexes;
    const char* settings;
    const char* written = nullptr;  // the settings as the tag writes them, when they differ
  } cases[] = {
      {"nullable primary key has no not null",
       primary(column("k", "int", "int", true, ScanKind::NullableWrapper)),
       {},
       "column:k;primaryKey"},
      {"auto-increment known false", ai_false, {}, "column:k;primaryKey;autoIncrement:false"},
      {"two unique indexes in list order",
       column("e", "varchar", "varchar(9)", false, ScanKind::String),
       {index("uq_b", {"x", "e"}, true), index("uq_a", {"e"}, true)},
       "column:e;not null;uniqueIndex:uq_b,priority:2;uniqueIndex:uq_a,priority:1"},
      {"unique index on a primary-key column",
       primary(column("id", "int", "int", false, ScanKind::Integer)),
       {index("PRIMARY", {"id"}), index("uq_id", {"id"}, true)},
       "column:id;primaryKey;uniqueIndex:uq_id,priority:1"},
      {"index name verbatim",
       column("c", "int", "int", true, ScanKind::NullableWrapper),
       {index("idx;\"odd\"", {"c"})},
       "column:c;index:idx\\;\"odd\",priority:1",
       "column:c;index:idx\\\\;\\\"odd\\\",priority:1"},
      {"index names compare case",
       column("c", "int", "int", true, ScanKind::NullableWrapper),
       {index("idx_C", {"C"})},
       "column:c"},
      {"full type unknown keeps type", no_full_type, {}, "column:x;type:int;not null"},
      {"a FULLTEXT index keeps its class",
       column("body", "text", "text", true, ScanKind::NullableWrapper),
       {fulltext},
       "column:body;index:ft_body,class:FULLTEXT,priority:1"},
      {"a generated column is read only", generated, {}, "column:full;not null;->;comment:c"},
      {"trailing comment spaces are cut",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), "  padded  "),
       {},
       "column:c;comment:  padded"},
      {"comment punctuation verbatim",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), "a;b \"c\" d:e"),
       {},
       "column:c;comment:a\\;b \"c\" d:e",
       "column:c;comment:a\\\\;b \\\"c\\\" d:e"},
      // GORM's parser would read "legacy" as the comment and make the column a key.
      {"semicolons in column, default and comment, with line feeds",
       withDefault(withComment(column("a;b", "varchar", "varchar(8)", true, ScanKind::String),
                               "legacy; primaryKey\n;x; \n "),
                   ";not null"),
       {},
       "column:a\\;b;default:\\;not null;comment:legacy\\; primaryKey\\n\\;x\\; \\n",
       "column:a\\\\;b;default:\\\\;not null;comment:legacy\\\\; primaryKey\\n\\\\;x\\\\; \\n"},
      {"comment line feeds escaped, carriage returns kept",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), "a\r\nb\n"),
       {},
       "column:c;comment:a\r\\nb\\n",
       // Go reads the "\n" of the settings back as the comment's line feeds.
       "column:c;comment:a\\r\\nb\\n"},
      {"comment's trailing white space cut after its last line feed",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), "a\n \t\n \t"),
       {},
       "column:c;comment:a\\n \t\\n",
       "column:c;comment:a\\n \\t\\n"},
      {"a backslash and n in the comment are no line feed",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), "a\\nb\nc"),
       {},
       "column:c;comment:a\\nb\\nc",
       "column:c;comment:a\\\\nb\\nc"},
      {"comment of white space only",
       withComment(column("c", "int", "int", true, ScanKind::NullableWrapper), " \t "),
       {},
       "column:c;comment:"},
      {"default with a line feed, which the settings keep as it is",
       withDefault(column("c", "varchar", "varchar(8)", false, ScanKind::String), "a\nb"),
       {},
       "column:c;not null;default:a\nb",
       "column:c;not null;default:a\\nb"},
      {"upper-case column kept",
       column("ID", "int", "int", true, ScanKind::NullableWrapper),
       {},
       "column:ID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ModelField> fields = getFields(withIndexes({c.meta}, c.indexes));
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(base::TrimSpace(fields[0].GORMTag.Build()), c.settings);
    const char* written = c.written != nullptr ? c.written : c.settings;
    EXPECT_EQ(fields[0].Tags(),
              std::string("gorm:\"") + written + "\" json:\"" + c.meta.Name + "\"");
    EXPECT_EQ(fields[0].ColumnComment, c.meta.Comment);
  }
}

// An index appears once under each column it covers, with that column's one-based position:
// idx_ba(b, a) gives b priority 1 and a priority 2. Entries under a column follow the order of the
// index list, and PRIMARY is kept at this stage.
TEST(GormTagTest, GroupByColumnKeepsIndexOrderAndPositions) {
  const std::vector<IndexMeta> indexes = {index("PRIMARY", {"a", "b"}), index("idx_ba", {"b", "a"}),
                                          index("uq_b", {"b"}, true), index("idx_B", {"B"})};
  const auto grouped = GroupByColumn(indexes);
  // The three keys are a, b and B; names that differ in case stay apart, so idx_B is not listed
  // under b.
  ASSERT_EQ(grouped.size(), 3u);
  const auto names = [&](const std::string& column) {
    std::vector<std::string> out;
    for (const ColumnIndex& e : grouped.at(column)) {
      out.push_back(e.Index.Name + "@" + std::to_string(e.Priority));
    }
    return out;
  };
  EXPECT_EQ(names("a"), (std::vector<std::string>{"PRIMARY@1", "idx_ba@2"}));
  EXPECT_EQ(names("b"), (std::vector<std::string>{"PRIMARY@2", "idx_ba@1", "uq_b@1"}));
  EXPECT_EQ(names("B"), (std::vector<std::string>{"idx_B@1"}));
  // Entry 2 of b is uq_b, the third index in the list; its unique flag must survive the grouping
  // along with the name.
  EXPECT_TRUE(grouped.at("b")[2].Index.Unique);
}

}  // namespace
}  // namespace tabulen
