#include "database/pg_catalogue.hpp"

#include <gtest/gtest.h>

namespace database::pg {
namespace {

TEST(PgNormalizeDefault, LiteralsLoseQuotesAndCastsExpressionsStay) {
  struct Case {
    const char* expression;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"'x'::text", "x"},
      {"'it''s'::character varying", "it's"},
      {"'new'::shop.order_status", "new"},
      {"'{}'::text[]", "{}"},
      {"'{}'::jsonb", "{}"},
      {"'2026-01-01 00:00:00+00'::timestamp with time zone", "2026-01-01 00:00:00+00"},
      {"''::text", ""},
      {"'a'::text || 'b'::text", "'a'::text || 'b'::text"},
      {"now()", "now()"},
      {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
      {"gen_random_uuid()", "gen_random_uuid()"},
      {"1.5", "1.5"},
      {"false", "false"},
      {"NULL::character varying", std::nullopt},
      {"NULL", std::nullopt},
      {"'unterminated", "'unterminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(NormalizeDefault(c.expression), c.want);
  }
}

TEST(PgTextArrayLiteral, QuotesEveryName) {
  EXPECT_EQ(TextArrayLiteral({"a", "b\"c", "d\\e", "{x,y}"}),
            "{\"a\",\"b\\\"c\",\"d\\\\e\",\"{x,y}\"}");
  EXPECT_EQ(TextArrayLiteral({}), "{}");
}

Row R(std::initializer_list<std::optional<std::string>> values) { return Row(values); }

TEST(PgBuildCatalogue, KeysDefaultsIdentityGeneratedEnumsAndIndexes) {
  const Rows tables = {R({"t", "r", "A table"}), R({"v", "v", std::nullopt})};
  // relname, attname, format_type, typname, typtype, typoid, nullable, identity, generated,
  // default, comment, type modifier
  const Rows columns = {
      R({"t", "id", "bigint", "int8", "b", "20", "f", "", "", "nextval('t_id_seq'::regclass)",
         std::nullopt, "-1"}),
      R({"t", "n", "integer", "int4", "b", "23", "f", "a", "", std::nullopt, std::nullopt, "-1"}),
      R({"t", "s", "order_status", "order_status", "e", "900", "t", "", "", "'new'::order_status",
         "state", "-1"}),
      R({"t", "g", "numeric(12,2)", "numeric", "b", "1700", "t", "", "s", "(n * 2)", std::nullopt,
         "786438"}),
      R({"t", "at", "timestamp(3) with time zone", "timestamptz", "b", "1184", "f", "", "", "now()",
         std::nullopt, "3"}),
      // PostgreSQL 15's negative scale, 11 bits with their sign.
      R({"t", "neg", "numeric(5,-2)", "numeric", "b", "1700", "t", "", "", std::nullopt,
         std::nullopt, "329730"}),
      R({"v", "id", "bigint", "int8", "b", "20", "t", "", "", std::nullopt, std::nullopt, "-1"}),
      R({"gone", "x", "text", "text", "b", "25", "t", "", "", std::nullopt, std::nullopt, "-1"}),
  };
  const Rows indexes = {
      R({"t", "t_expr", "f", "f", "1", std::nullopt}),
      R({"t", "t_expr", "f", "f", "2", "s"}),
      R({"t", "t_pkey", "t", "t", "1", "id"}),
      R({"t", "t_s_key", "f", "t", "1", "s"}),
      R({"t", "t_sg", "f", "f", "1", "s"}),
      R({"t", "t_sg", "f", "f", "2", "g"}),
  };
  const Rows enums = {R({"900", "new"}), R({"900", "paid"}), R({"901", "other"})};
  auto catalogue = BuildCatalogue(tables, columns, indexes, enums, "shop", "public");
  ASSERT_EQ(catalogue.size(), 2u);
  const TableRecords& t = catalogue.at("t");
  EXPECT_EQ(t.Comment, "A table");
  EXPECT_EQ(t.QualifiedName, "shop.t");
  ASSERT_EQ(t.Columns.size(), 6u);
  const ColumnMeta& id = t.Columns[0];
  EXPECT_TRUE(*id.PrimaryKey);
  EXPECT_TRUE(*id.AutoIncrement);
  EXPECT_FALSE(id.DefaultValue);  // never nextval(...)
  EXPECT_FALSE(id.ReadOnly);
  EXPECT_EQ(id.ScanKind, ScanKind::Integer);
  EXPECT_EQ(id.Dialect, Dialect::PostgreSQL);
  const ColumnMeta& n = t.Columns[1];
  EXPECT_TRUE(*n.AutoIncrement);
  EXPECT_TRUE(n.ReadOnly);  // GENERATED ALWAYS, no key
  const ColumnMeta& s = t.Columns[2];
  EXPECT_EQ(s.DefaultValue, "new");
  EXPECT_EQ(s.EnumLabels, (std::vector<std::string>{"new", "paid"}));
  EXPECT_TRUE(*s.Unique);
  EXPECT_EQ(s.Comment, "state");
  EXPECT_EQ(s.ColumnType, "order_status");
  const ColumnMeta& g = t.Columns[3];
  EXPECT_TRUE(g.ReadOnly);
  EXPECT_FALSE(g.DefaultValue);  // the generation expression is no default
  EXPECT_EQ(g.PrecisionScale->Precision, 12);
  EXPECT_EQ(g.PrecisionScale->Scale, 2);
  EXPECT_EQ(t.Columns[4].PrecisionScale->Precision, 3);
  EXPECT_EQ(t.Columns[4].DefaultValue, "now()");
  EXPECT_EQ(t.Columns[5].PrecisionScale->Precision, 5);
  EXPECT_EQ(t.Columns[5].PrecisionScale->Scale, -2);
  // The expression index is left out; the others keep their key order.
  ASSERT_EQ(t.Indexes.size(), 3u);
  EXPECT_EQ(t.Indexes[0].Name, "t_pkey");
  EXPECT_TRUE(t.Indexes[0].PrimaryKey);
  EXPECT_EQ(t.Indexes[2].Columns, (std::vector<std::string>{"s", "g"}));
  const TableRecords& v = catalogue.at("v");
  EXPECT_EQ(v.Comment, "");
  ASSERT_EQ(v.Columns.size(), 1u);
  EXPECT_FALSE(*v.Columns[0].PrimaryKey);
  EXPECT_EQ(
      BuildCatalogue(tables, columns, indexes, enums, "public", "public").at("t").QualifiedName,
      "t");
}

// A key's columns in key order, one record per constraint; tables outside the default schema
// are named with their schema, as their models are, so that keys and models meet.
TEST(PgBuildForeignKeys, OneRecordPerConstraintNamedAsTheModels) {
  const Rows rows = {
      {"shop", "orders", "fk_orders_customer", "customer_id", "shop", "customers", "id"},
      {"shop", "stock", "fk_stock_slot", "warehouse_id", "shop", "slots", "warehouse_id"},
      {"shop", "stock", "fk_stock_slot", "slot", "shop", "slots", "slot"},
      {"shop", "stock", "fk_stock_user", "user_id", "public", "users", "id"},
  };
  const auto keys = BuildForeignKeys(rows, "public");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].Table, "shop.orders");
  EXPECT_EQ(keys[0].ReferencedTable, "shop.customers");
  EXPECT_EQ(keys[1].Columns, (std::vector<std::string>{"warehouse_id", "slot"}));
  EXPECT_EQ(keys[1].ReferencedColumns, (std::vector<std::string>{"warehouse_id", "slot"}));
  EXPECT_EQ(keys[2].ReferencedSchema, "public");
  EXPECT_EQ(keys[2].ReferencedTable, "users");
  EXPECT_EQ(BuildForeignKeys(rows, "shop")[0].Table, "orders");
}

}  // namespace
}  // namespace database::pg
