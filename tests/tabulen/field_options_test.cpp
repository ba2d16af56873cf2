// The project file's part of the mapping: overrides by catalogue type and by column, the integer
// and nullable styles, and the JSON key styles; the default options are the fixed mapping.
#include "tabulen/field_options.hpp"

#include <gtest/gtest.h>

#include "golang/parser.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/model_shape.hpp"
#include "tabulen/render.hpp"
#include "tests/tabulen/column_fixture.hpp"

namespace tabulen {
namespace {

using database::ScanKind;
using fixture::column;

TEST(ParseTypeOverride, NamesAGoTypeByItsImportPath) {
  struct Case {
    const char* text;
    TypeOverride want;
  };
  const Case cases[] = {
      {"github.com/shopspring/decimal.Decimal",
       {"decimal.Decimal", "github.com/shopspring/decimal"}},
      {"*github.com/shopspring/decimal.Decimal",
       {"*decimal.Decimal", "github.com/shopspring/decimal"}},
      {"encoding/json.RawMessage", {"json.RawMessage", "encoding/json"}},
      {"database/sql.NullInt64", {"sql.NullInt64", "database/sql"}},
      {"time.Time", {"time.Time", "time"}},
      {"uint64", {"uint64", ""}},
      {"[]byte", {"[]byte", ""}},
      {"*int8", {"*int8", ""}},
      {"github.com/guregu/null/v5.String", {"null.String", "github.com/guregu/null/v5"}},
      {"*gopkg.in/guregu/null.v4.Int", {"*null.Int", "gopkg.in/guregu/null.v4"}},
      {"gopkg.in/yaml.v3.Node", {"yaml.Node", "gopkg.in/yaml.v3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTypeOverride(c.text);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseTypeOverride, RefusesWhatAModelFileCouldNotUse) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"Decimal",
       "the type Decimal names no import path: write it as path.Name "
       "(github.com/shopspring/decimal.Decimal) or name a predeclared type (uint64)"},
      {"",
       "the type  names no import path: write it as path.Name "
       "(github.com/shopspring/decimal.Decimal) or name a predeclared type (uint64)"},
      {"github.com/x/y.lower",
       "the type github.com/x/y.lower does not end in an exported type name"},
      {"github.com/goccy/go-json.RawMessage",
       "the import path github.com/goccy/go-json of the type github.com/goccy/go-json.RawMessage "
       "does not imply its package name; name the package with the explicit form { import = "
       "\"github.com/goccy/go-json\", package = \"...\", type = \"RawMessage\" }"},
      {"github.com/x/../y.T",
       "the type github.com/x/../y.T names the import path github.com/x/../y, which is not a valid "
       "Go import path"},
      {"github.com/x/\"y.T",
       "the type github.com/x/\"y.T names the import path github.com/x/\"y, which is not a valid "
       "Go import path"},
      {"github.com/x/y.T[int]",
       "the type github.com/x/y.T[int] does not end in an exported type name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTypeOverride(c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ExplicitTypeOverride, NamesAnyPackage) {
  struct Case {
    const char* name;
    const char* import;
    const char* package;
    const char* type;
    bool pointer;
    TypeOverride want;  // Type "" for a refusal, whose text is then Import
  };
  const Case cases[] = {
      {"a package its path does not imply",
       "github.com/goccy/go-json",
       "json",
       "RawMessage",
       false,
       {"json.RawMessage", "github.com/goccy/go-json", "json"}},
      {"the implied name, as a pointer",
       "github.com/guregu/null/v5",
       "",
       "String",
       true,
       {"*null.String", "github.com/guregu/null/v5", ""}},
      {"the implied name given",
       "gopkg.in/guregu/null.v4",
       "null",
       "Bool",
       false,
       {"null.Bool", "gopkg.in/guregu/null.v4", ""}},
      {"a predeclared type", "", "", "uint64", true, {"*uint64", "", ""}},
      {"no path to imply a name",
       "github.com/goccy/go-json",
       "",
       "RawMessage",
       false,
       {"",
        "the import path github.com/goccy/go-json does not imply its package name: give it "
        "as package"}},
      {"a name that is no identifier",
       "example.com/x",
       "go-x",
       "T",
       false,
       {"", "the package name go-x is not a Go identifier"}},
      {"an unexported type",
       "example.com/x",
       "",
       "t",
       false,
       {"", "the type t is not an exported type name"}},
      {"a type of no package",
       "",
       "",
       "Decimal",
       false,
       {"", "the type Decimal is no predeclared type: name its import as well"}},
      {"a bad path",
       "example.com/../x",
       "x",
       "T",
       false,
       {"", "the import example.com/../x is not a valid Go import path"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ExplicitTypeOverride(c.import, c.package, c.type, c.pointer);
    if (c.want.Type.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want.Import);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Packages of one name get distinct names, in byte order of their paths; a package under a
// name the model files use for another gets one of its own; the template's own packages keep
// theirs.
TEST(NameImports, EveryPackageGetsANameOfItsOwn) {
  FieldOptions o;
  const auto parse = [](const char* text) { return *ParseTypeOverride(text); };
  o.Types["varchar"] = parse("gopkg.in/guregu/null.v4.String");
  o.Types["int"] = parse("*github.com/guregu/null/v5.Int");
  o.Types["json"] = *ExplicitTypeOverride("github.com/goccy/go-json", "json", "RawMessage", false);
  o.Types["datetime"] = parse("time.Time");
  o.Columns["t.a"] = parse("example.com/null2.T");
  o.Columns["t.b"] = parse("example.com/vantrex.T");
  o.Columns["t.c"] = parse("encoding/json.RawMessage");
  NameImports(o);
  EXPECT_EQ(o.Types["int"], (TypeOverride{"*null.Int", "github.com/guregu/null/v5", ""}));
  EXPECT_EQ(o.Types["varchar"], (TypeOverride{"null3.String", "gopkg.in/guregu/null.v4", "null3"}));
  EXPECT_EQ(o.Types["json"],
            (TypeOverride{"json2.RawMessage", "github.com/goccy/go-json", "json2"}));
  EXPECT_EQ(o.Types["datetime"], (TypeOverride{"time.Time", "time", ""}));
  EXPECT_EQ(o.Columns["t.a"], (TypeOverride{"null2.T", "example.com/null2", ""}));
  EXPECT_EQ(o.Columns["t.b"], (TypeOverride{"vantrex2.T", "example.com/vantrex", "vantrex2"}));
  EXPECT_EQ(o.Columns["t.c"], (TypeOverride{"json.RawMessage", "encoding/json", ""}));
}

// Shared by the FieldTypeOf and render tests, so an edit here moves the expectations of both.
// Types is keyed by the catalogue's type text and Columns by table.column, so the orders entries
// leave a column of the same name in table t alone.
FieldOptions overrides() {
  FieldOptions o;
  o.Types["decimal"] = {"decimal.Decimal", "github.com/shopspring/decimal"};
  o.Types["json"] = {"json.RawMessage", "encoding/json"};
  // Both bigint keys fit an unsigned column, and the longer one has to win. The keys carry no
  // display width, while the columns below say bigint(20) unsigned.
  o.Types["bigint unsigned"] = {"uint64", ""};
  o.Types["bigint"] = {"int", ""};
  o.Types["tinyint(1)"] = {"bool", ""};
  o.Types["datetime"] = {"*time.Time", "time"};
  o.Columns["orders.total"] = {"*decimal.NullDecimal", "github.com/shopspring/decimal"};
  o.Columns["orders.deleted_at"] = {"time.Time", "time"};
  return o;
}

TEST(FieldTypeOf, OverridesStylesAndTheirNullableForms) {
  FieldOptions sql = overrides();
  sql.Nullable = NullableStyle::Sql;
  FieldOptions exact;
  exact.Integers = IntegerStyle::Exact;
  FieldOptions exact_sql = exact;
  exact_sql.Nullable = NullableStyle::Sql;
  struct Case {
    const char* name;
    database::ColumnMeta meta;
    std::string table;
    const FieldOptions& options;
    FieldType want;
  };
  const FieldOptions none;
  const FieldOptions o = overrides();
  const Case cases[] = {
      {"default options are the fixed map",
       column("n", "bigint", "bigint(20) unsigned", true, ScanKind::NullableWrapper),
       "t",
       none,
       {"*int64", {}}},
      {"a data type",
       column("p", "decimal", "decimal(12,2)", false, ScanKind::String),
       "t",
       o,
       {"decimal.Decimal", {"github.com/shopspring/decimal"}}},
      {"a nullable override keeps its pointer",
       column("p", "decimal", "decimal(12,2)", true, ScanKind::NullableWrapper),
       "t",
       o,
       {"*decimal.Decimal", {"github.com/shopspring/decimal"}}},
      {"the longest prefix, MariaDB's display width left out",
       column("n", "bigint", "bigint(20) unsigned", false, ScanKind::Integer),
       "t",
       o,
       {"uint64", {}}},
      {"a shorter key where the longer does not match",
       column("n", "bigint", "bigint(20)", false, ScanKind::Integer),
       "t",
       o,
       {"int", {}}},
      {"the column wins over the type; a Null type takes no pointer",
       column("total", "decimal", "decimal(12,2)", true, ScanKind::NullableWrapper),
       "orders",
       o,
       {"*decimal.NullDecimal", {"github.com/shopspring/decimal"}}},
      {"an override that is a pointer takes no second one",
       column("at", "datetime", "datetime", true, ScanKind::NullableWrapper),
       "t",
       o,
       {"*time.Time", {"time"}}},
      {"a soft delete stays one over a type override",
       column("deleted_at", "datetime", "datetime", true, ScanKind::NullableWrapper),
       "t",
       o,
       {"gorm.DeletedAt", {}}},
      {"but not over its own column's",
       column("deleted_at", "datetime", "datetime", false, ScanKind::Other),
       "orders",
       o,
       {"time.Time", {"time"}}},
      {"sql null type around an override",
       column("p", "decimal", "decimal(12,2)", true, ScanKind::NullableWrapper),
       "t",
       sql,
       {"sql.Null[decimal.Decimal]", {"github.com/shopspring/decimal", "database/sql"}}},
      {"sql null type of its own",
       column("s", "varchar", "varchar(9)", true, ScanKind::NullableWrapper),
       "t",
       sql,
       {"sql.NullString", {"database/sql"}}},
      {"exact tinyint",
       column("n", "tinyint", "tinyint(4)", false, ScanKind::Integer),
       "t",
       exact,
       {"int8", {}}},
      {"exact tinyint(1) stays bool",
       column("n", "tinyint", "tinyint(1) unsigned", false, ScanKind::Integer),
       "t",
       exact,
       {"bool", {}}},
      {"exact smallint unsigned",
       column("n", "smallint", "smallint(5) unsigned", false, ScanKind::Integer),
       "t",
       exact,
       {"uint16", {}}},
      {"exact mediumint",
       column("n", "mediumint", "mediumint(9)", false, ScanKind::Integer),
       "t",
       exact,
       {"int32", {}}},
      {"exact int unsigned",
       column("n", "int", "int(10) unsigned", false, ScanKind::Integer),
       "t",
       exact,
       {"uint32", {}}},
      {"exact bigint unsigned, nullable",
       column("n", "bigint", "bigint(20) unsigned", true, ScanKind::NullableWrapper),
       "t",
       exact,
       {"*uint64", {}}},
      {"exact and sql: uint64 stays a pointer, which holds 2^64-1",
       column("n", "bigint", "bigint(20) unsigned", true, ScanKind::NullableWrapper),
       "t",
       exact_sql,
       {"*uint64", {}}},
      {"exact and sql: no sql type of its own",
       column("n", "int", "int(10) unsigned", true, ScanKind::NullableWrapper),
       "t",
       exact_sql,
       {"sql.Null[uint32]", {"database/sql"}}},
      {"exact and sql: one of its own",
       column("n", "tinyint", "tinyint(3) unsigned", true, ScanKind::NullableWrapper),
       "t",
       exact_sql,
       {"sql.NullByte", {"database/sql"}}},
      {"exact leaves other types",
       column("y", "year", "year(4)", false, ScanKind::Integer),
       "t",
       exact,
       {"int32", {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldType got = FieldTypeOf(c.meta, c.table, c.options);
    EXPECT_EQ(got.Type, c.want.Type);
    EXPECT_EQ(got.Imports, c.want.Imports);
  }
}

// Words are cut at underscores, before a capital that follows a lower-case letter, and before the
// last capital of a run when a lower-case letter follows it: HTTPServer_url is HTTP, Server, url.
// Digits stay with their word, so line2_total has two words. A name with no words at all, __, is
// kept as it is, since joining nothing would leave an empty key.
TEST(JsonKeyOf, ColumnCamelAndSnake) {
  struct Case {
    const char* column;
    const char* camel;
    const char* snake;
  };
  const Case cases[] = {
      {"id_module", "idModule", "id_module"},
      {"ID", "id", "id"},
      {"userID", "userId", "user_id"},
      {"HTTPServer_url", "httpServerUrl", "http_server_url"},
      {"OrderTotal", "orderTotal", "order_total"},
      {"line2_total", "line2Total", "line2_total"},
      {"__", "__", "__"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(JsonKeyOf(c.column, JsonStyle::Column), c.column);
    EXPECT_EQ(JsonKeyOf(c.column, JsonStyle::Camel), c.camel);
    EXPECT_EQ(JsonKeyOf(c.column, JsonStyle::Snake), c.snake);
  }
}

// An override's package lands in the template's import block, where the fix-up keeps it only
// when the file uses it, and the shape check expects it there.
TEST(FieldOptionsRender, AnOverridesImportJoinsTheTemplatesBlock) {
  FieldOptions o = overrides();
  o.Json = JsonStyle::Camel;
  ModelMeta meta;
  meta.TableName = "orders";
  meta.ModelStructName = "Order";
  meta.FileName = "orders";
  meta.Package = "dbmodel";
  meta.Fields = getFields(
      {Column{column("total_net", "decimal", "decimal(12,2)", false, ScanKind::String), {}}},
      "orders", o);
  ASSERT_EQ(meta.Fields.size(), 1u);
  EXPECT_EQ(meta.Fields[0].Type, "decimal.Decimal");
  EXPECT_EQ(meta.Fields[0].Tags(), "gorm:\"column:total_net;not null\" json:\"totalNet\"");
  const std::string raw = RenderModel(meta);
  EXPECT_NE(raw.find("\t\"gorm.io/gorm/schema\"\n\t\"github.com/shopspring/decimal\"\n\t\n)\n"),
            std::string::npos)
      << raw;
  auto parsed = golang::ParseFile("orders.gen.go", raw);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_TRUE(CheckModelShape("orders.gen.go", *parsed, meta).has_value());
  // An aliased import is written with its name, and the shape check expects that name.
  ModelMeta aliased = meta;
  aliased.Fields[0].Type = "null2.String";
  aliased.Fields[0].Imports = {GoImport("null2", "gopkg.in/guregu/null.v4")};
  const std::string aliased_raw = RenderModel(aliased);
  EXPECT_NE(aliased_raw.find("\t\"gorm.io/gorm/schema\"\n\tnull2 \"gopkg.in/guregu/null.v4\"\n"),
            std::string::npos)
      << aliased_raw;
  auto aliased_parse = golang::ParseFile("orders.gen.go", aliased_raw);
  ASSERT_TRUE(aliased_parse.has_value()) << aliased_parse.error().message();
  EXPECT_TRUE(CheckModelShape("orders.gen.go", *aliased_parse, aliased).has_value());
  // Without the override the same text is a foreign import.
  ModelMeta plain = meta;
  plain.Fields[0].Imports.clear();
  EXPECT_FALSE(CheckModelShape("orders.gen.go", *parsed, plain).has_value());
}

}  // namespace
}  // namespace tabulen

namespace tabulen {
namespace {

// A style can give two columns one key; the later gets "_" until it is free, and the keys
// encoding/json would cut are fixed after the style, as for column names.
TEST(FieldOptionsJson, StyledKeysStayDistinct) {
  FieldOptions camel;
  camel.Json = JsonStyle::Camel;
  std::vector<Column> columns;
  // The order matters, because an earlier column keeps the shorter key. userId_ also becomes
  // userId in camel case, finds userId and userId_ taken, and ends as userId__. In a,b the comma
  // would start the tag's options, so it becomes _; a bare - tells encoding/json to skip the
  // field, and -, is how a key named - is written.
  for (const char* name : {"user_id", "userId", "userId_", "a,b", "-"}) {
    columns.push_back(Column{column(name, "int", "int(11)", false, ScanKind::Integer), {}});
  }
  const std::vector<ModelField> fields = getFields(columns, "t", camel);
  std::vector<std::string> keys;
  for (const ModelField& field : fields) keys.push_back(field.Tag.Get("json")->front());
  // All three user columns are userId in camel case.
  EXPECT_EQ(keys, (std::vector<std::string>{"userId", "userId_", "userId__", "a_b", "-,"}));
}

}  // namespace
}  // namespace tabulen
