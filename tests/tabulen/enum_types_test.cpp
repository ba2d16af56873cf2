// Enum types: the labels read from the catalogue's full type, the names of types and constants
// (awkward labels, collisions with the package's other declarations, the stop when no name is
// left), the field types they give, and the rendered declarations the shape check accepts.
#include "tabulen/enum_types.hpp"

#include <gtest/gtest.h>

#include "golang/parser.hpp"
#include "model_fixture.hpp"
#include "tabulen/model_shape.hpp"
#include "tabulen/render.hpp"

namespace tabulen {
namespace {

TEST(EnumLabelsOf, ReadsTheCataloguesQuotingOrNothing) {
  using Labels = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* type;
    std::optional<Labels> want;
  };
  const Case cases[] = {
      {"plain", "enum('pending','paid')", Labels{"pending", "paid"}},
      {"upper-case keyword", "ENUM('a')", Labels{"a"}},
      {"empty label", "enum('','x')", Labels{"", "x"}},
      {"doubled quote", "enum('it''s')", Labels{"it's"}},
      {"doubled backslash", "enum('back\\\\slash')", Labels{"back\\slash"}},
      {"comma, space and double quote inside", "enum('a, b','quo\"te')", Labels{"a, b", "quo\"te"}},
      {"line feed inside", "enum('a\nb')", Labels{"a\nb"}},
      {"another escape", "enum('a\\nb')", std::nullopt},
      {"unterminated", "enum('a)", std::nullopt},
      {"no quotes", "enum(a,b)", std::nullopt},
      {"trailing comma", "enum('a',)", std::nullopt},
      {"a set", "set('a','b')", std::nullopt},
      {"text after the list", "enum('a') x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EnumLabelsOf(c.type), c.want);
  }
}

database::ColumnMeta enumColumn(const std::string& name, const std::string& type, bool nullable) {
  database::ColumnMeta c;
  c.Name = name;
  c.DataType = "enum";
  c.ColumnType = type;
  c.Nullable = nullable;
  return c;
}

// A model of table as BuildModelMeta makes it, from its columns.
ModelMeta modelOf(const std::string& table, const std::vector<database::ColumnMeta>& columns,
                  const FieldOptions& options) {
  TableCatalogue catalogue;
  catalogue.Columns = columns;
  return BuildModelMeta(table, structNameOf(table), catalogue, "dbmodel", options);
}

FieldOptions enumTypes() {
  FieldOptions o;
  o.Enums = EnumStyle::Types;
  return o;
}

std::vector<std::string> constNames(const EnumType& e) {
  std::vector<std::string> names;
  for (const EnumConst& c : e.Consts) names.push_back(c.Name);
  return names;
}

TEST(NameEnumTypes, AwkwardLabelsAndTheirFields) {
  const FieldOptions o = enumTypes();
  ModelMeta orders = modelOf(
      "orders",
      {enumColumn("status",
                  "enum('pending','in progress','in_progress','','2fa','it''s','back\\\\slash',"
                  "'quo\"te','!!!','ünï')",
                  false),
       enumColumn("channel", "enum('web')", true), enumColumn("odd", "enum(x)", false)},
      o);
  ASSERT_EQ(orders.Enums.size(), 2u);  // an unreadable full type stays a string, with a note
  EXPECT_EQ(orders.Notes, std::vector<std::string>{
                              "ENUM column \"orders.odd\" stays a string: its labels can't be "
                              "read from its type \"enum(x)\""});
  ASSERT_TRUE(NameEnumTypes({&orders}, o).has_value());
  EXPECT_EQ(orders.Enums[0].Name, "OrderStatus");
  EXPECT_EQ(constNames(orders.Enums[0]),
            (std::vector<std::string>{"OrderStatusPending", "OrderStatusInProgress",
                                      "OrderStatusInProgress_3", "OrderStatusEmpty",
                                      "OrderStatus2Fa", "OrderStatusIts", "OrderStatusBackSlash",
                                      "OrderStatusQuoTe", "OrderStatusValue9", "OrderStatusÜnï"}));
  EXPECT_EQ(orders.Enums[0].Consts[2].Label, "in_progress");
  EXPECT_EQ(orders.Fields[0].Type, "OrderStatus");
  EXPECT_EQ(orders.Fields[1].Type, "*OrderChannel");
  EXPECT_EQ(orders.Fields[2].Type, "string");

  FieldOptions sql = o;
  sql.Nullable = NullableStyle::Sql;
  ModelMeta nullable = modelOf("orders", {enumColumn("channel", "enum('web')", true)}, sql);
  ASSERT_TRUE(NameEnumTypes({&nullable}, sql).has_value());
  EXPECT_EQ(nullable.Fields[0].Type, "sql.Null[OrderChannel]");
  EXPECT_EQ(nullable.Fields[0].Imports, std::vector<GoImport>{"database/sql"});

  // An override decides the type; the strings style and SET columns make no type.
  FieldOptions overridden = o;
  overridden.Columns["orders.channel"] = {"uint8", ""};
  database::ColumnMeta set = enumColumn("tags", "set('a','b')", false);
  set.DataType = "set";
  EXPECT_TRUE(modelOf("orders", {enumColumn("channel", "enum('web')", false), set}, overridden)
                  .Enums.empty());
  EXPECT_TRUE(modelOf("orders", {enumColumn("channel", "enum('web')", false)}, {}).Enums.empty());
}

TEST(NameEnumTypes, NamesTheOtherDeclarationsTakeAreAvoidedOrStopTheRun) {
  const FieldOptions o = enumTypes();
  ModelMeta orders = modelOf("orders", {enumColumn("status", "enum('paid')", false)}, o);
  ModelMeta statuses = modelOf("order_statuses", {}, o);       // struct OrderStatus
  ModelMeta paid = modelOf("order_status_enum_paids", {}, o);  // struct OrderStatusEnumPaid
  ASSERT_TRUE(NameEnumTypes({&statuses, &paid, &orders}, o).has_value());
  EXPECT_EQ(orders.Enums[0].Name, "OrderStatusEnum");
  EXPECT_EQ(constNames(orders.Enums[0]), std::vector<std::string>{"OrderStatusEnumPaid_1"});

  ModelMeta again = modelOf("orders", {enumColumn("status", "enum('paid')", false)}, o);
  ModelMeta enums = modelOf("order_status_enums", {}, o);  // struct OrderStatusEnum
  auto stopped = NameEnumTypes({&statuses, &enums, &again}, o);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message(),
            "the enum type of column \"orders.status\" cannot be named: OrderStatus is declared "
            "by table \"order_statuses\" and OrderStatusEnum by table \"order_status_enums\"; "
            "leave one of the tables out, or write [fields] enums = \"strings\"");

  // A descriptor variable or table-name constant is a declaration too.
  ModelMeta cols = modelOf("order", {enumColumn("cols", "enum('a')", false)}, o);
  ModelMeta also = modelOf("order_cols_enums", {}, o);  // struct OrderColsEnum
  auto taken = NameEnumTypes({&cols, &also}, o);
  ASSERT_FALSE(taken.has_value());
  EXPECT_NE(taken.error().message().find("OrderCols is declared by table \"order\""),
            std::string::npos)
      << taken.error().message();
}

// PostgreSQL: an enum type of the schema is one Go type, named after it and declared in the
// first file (by table name) that uses it; the other files' fields refer to it.
TEST(NameEnumTypes, APostgresEnumTypeIsDeclaredOnce) {
  const FieldOptions o = enumTypes();
  const auto pgColumn = [](const std::string& name, bool nullable) {
    database::ColumnMeta c = enumColumn(name, "mood", nullable);
    c.Dialect = database::Dialect::PostgreSQL;
    c.DataType = "mood";
    c.EnumLabels = {"happy", "so so"};
    return c;
  };
  ModelMeta people = modelOf("people", {pgColumn("mood", false)}, o);
  ModelMeta animals = modelOf("animals", {pgColumn("temper", true)}, o);
  ASSERT_TRUE(NameEnumTypes({&animals, &people}, o).has_value());
  EXPECT_EQ(animals.Enums[0].Name, "Mood");
  EXPECT_TRUE(animals.Enums[0].Declared);
  EXPECT_EQ(constNames(animals.Enums[0]), (std::vector<std::string>{"MoodHappy", "MoodSoSo"}));
  EXPECT_EQ(animals.Fields[0].Type, "*Mood");
  EXPECT_FALSE(people.Enums[0].Declared);
  EXPECT_EQ(people.Fields[0].Type, "Mood");
  EXPECT_EQ(RenderModel(people).find("type Mood"), std::string::npos);
  EXPECT_NE(RenderModel(animals).find("type Mood string\n"), std::string::npos);
}

// The declarations as rendered read back as the model describes them; a label that does not
// read back as the constant's value fails the shape check.
TEST(NameEnumTypes, RenderedDeclarationsPassTheShapeCheck) {
  const FieldOptions o = enumTypes();
  ModelMeta orders =
      modelOf("orders", {enumColumn("status", "enum('a\"b','c\\\\d','',' ')", true)}, o);
  ASSERT_TRUE(NameEnumTypes({&orders}, o).has_value());
  const std::string raw = RenderModel(orders);
  EXPECT_NE(raw.find("type OrderStatus string\n\n// The labels of OrderStatus.\nconst (\n"
                     "\tOrderStatusAB OrderStatus = \"a\\\"b\"\n"
                     "\tOrderStatusCD OrderStatus = \"c\\\\d\"\n"
                     "\tOrderStatusEmpty OrderStatus = \"\"\n"
                     "\tOrderStatusValue4 OrderStatus = \" \"\n)\n"),
            std::string::npos)
      << raw;
  auto parsed = golang::ParseFile("orders.gen.go", raw);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  EXPECT_TRUE(CheckModelShape("orders.gen.go", *parsed, orders).has_value());
  ModelMeta other = orders;
  other.Enums[0].Consts[0].Label = "a";
  auto refused = CheckModelShape("orders.gen.go", *parsed, other);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("constants are not the labels of OrderStatus"),
            std::string::npos)
      << refused.error().message();
}

}  // namespace
}  // namespace tabulen
