// The catalogue reads against a scripted session: the exact statements and parameters sent,
// how replies become records, and which failures are passed on or swallowed.
#include "database/catalogue.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/database/catalogue_doubles.hpp"

namespace database {
namespace {

using testing::DumpAll;
using testing::ScriptedSession;
using testing::Statement;

// The version string handed to the session selects the path. The first has defaults read as
// literals and datetime_precision selected; the second keeps the bare text NULL as a default; the
// third uses the column statement without datetime_precision.
const char* const kMariaDB = "10.11.6-MariaDB";
const char* const kMySQL8 = "8.0.36";
const char* const kMySQL55 = "5.5.62";

// The first parameter is a prefix pattern, the second the exact name. LIKE can match several
// schemas, and "_" in a name is itself a wildcard, so the exact match has to be sorted to the
// front before the limit cuts the list to one row.
const std::string kSchemata =
    "SELECT SCHEMA_NAME from Information_schema.SCHEMATA where SCHEMA_NAME LIKE ? ORDER BY "
    "SCHEMA_NAME=? DESC,SCHEMA_NAME limit 1";
// Statements are compared as whole strings, so the spacing counts, including the blank before the
// comma. The select list has twelve columns, with datetime_precision at index 11.
const std::string kColumnsWithDatetime =
    "SELECT column_name, column_default, is_nullable = 'YES', data_type, "
    "character_maximum_length, column_type, column_key, extra, column_comment, numeric_precision, "
    "numeric_scale , datetime_precision FROM information_schema.columns WHERE table_schema = ? AND "
    "table_name = ? ORDER BY ORDINAL_POSITION";
// The same list without its last column, so a row ends with numeric_scale at index 10.
const std::string kColumnsPlain =
    "SELECT column_name, column_default, is_nullable = 'YES', data_type, "
    "character_maximum_length, column_type, column_key, extra, column_comment, numeric_precision, "
    "numeric_scale FROM information_schema.columns WHERE table_schema = ? AND table_name = ? ORDER "
    "BY ORDINAL_POSITION";
// The ordering carries meaning: INDEX_NAME keeps the rows of one index together, and SEQ_IN_INDEX
// puts its columns in key order.
const std::string kIndex =
    "\nSELECT\n\tTABLE_NAME,\n\tCOLUMN_NAME,\n\tINDEX_NAME,\n\tNON_UNIQUE \nFROM\n\tinformation_"
    "schema.STATISTICS \nWHERE\n\tTABLE_SCHEMA = ? \n\tAND TABLE_NAME = ? \nORDER BY\n\tINDEX_"
    "NAME,\n\tSEQ_IN_INDEX";
const std::string kTable =
    "SELECT table_schema, table_name, table_type, table_comment FROM information_schema.tables "
    "WHERE table_schema = ? AND table_name = ?";

// Tests compare this text in full, so a prefix or other wrapping added on the way up would show.
const std::string kNoTable = "Error 1146 (42S02): Table 'shop.gone' doesn't exist";

// Most replies leave the column definitions out. They are passed where a test depends on them: the
// one-row statement and the index rows.
QueryResult Rows(std::vector<Row> rows, std::vector<ColumnDefinition> columns = {}) {
  return QueryResult{std::move(columns), std::move(rows)};
}

// Replies for CurrentDatabaseName resolving to the given schema.
void ReplySchema(ScriptedSession& db, const std::string& schema) {
  // Replies are used in the order they are queued, so this one answers SELECT DATABASE() and must
  // come first.
  db.Reply(Rows({{schema}}));
  // Answers the schemata lookup. Returning the same name makes the schema count as the selected
  // one, which leaves the one-row statement unqualified.
  db.Reply(Rows({{schema}}));
}

// What the session must have recorded for one schema lookup: "shop" is sent as the pattern "shop%"
// and then as itself. An empty name gives "%" and "", which matches any schema.
std::vector<Statement> SchemaStatements(const std::string& schema) {
  return {{"SELECT DATABASE()", {}, true}, {kSchemata, {schema + "%", schema}, false}};
}

// The first list is taken by value, so it can be extended and returned without changing the
// caller's.
std::vector<Statement> Concat(std::vector<Statement> a, const std::vector<Statement>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The name from SELECT DATABASE() is only the input to a second lookup, and the result is whatever
// schema that lookup returns.
TEST(CurrentDatabaseNameTest, ResolvesThroughSchemataAndReturnsFailures) {
  struct Case {
    const char* name;
    base::Result<QueryResult> database;
    base::Result<QueryResult> schemata;
    // The name expected in the schemata parameters. When the first read fails it has no effect,
    // because that statement is cut from the expected list.
    std::string base_name;
    base::Result<std::string> want;
    std::size_t statements;
  };
  const std::string kDenied = "Error 1044 (42000): Access denied";
  // A NULL database and a missing row are both treated as the empty name, so the lookup still runs
  // and takes the first schema found. No matching schema is a success with an empty string; only a
  // failed statement gives an error.
  const Case cases[] = {
      {"selected database", Rows({{"shop_db"}}), Rows({{"shop_db"}}), "shop_db", "shop_db", 2},
      {"no database selected", Rows({{std::nullopt}}), Rows({{"information_schema"}}), "",
       "information_schema", 2},
      {"no database row", Rows({}), Rows({{"app"}}), "", "app", 2},
      {"no matching schema", Rows({{"shop"}}), Rows({}), "shop", "", 2},
      {"database read fails", base::Fail(kDenied), Rows({{"app"}}), "", base::Fail(kDenied), 1},
      {"schemata fails", Rows({{"shop"}}), base::Fail(kDenied), "shop", base::Fail(kDenied), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession db(kMariaDB);
    db.Reply(c.database);
    // Queued for every case, even the one that must stop after the first statement. If the lookup
    // went on after that failure, this reply would turn it into the success "app".
    db.Reply(c.schemata);
    auto got = CurrentDatabaseName(db);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().message(), c.want.error().message());
    }
    std::vector<Statement> sent = SchemaStatements(c.base_name);
    // Both statements are built and then cut to the number this case should reach; a count of 1
    // leaves only SELECT DATABASE().
    sent.resize(c.statements);
    EXPECT_EQ(db.statements, sent);
  }
}

// The names arrive as zeta, alpha, v_orders and must leave in that order, so sorting on the client
// would fail here.
TEST(GetTablesTest, ListsRowsInServerOrder) {
  ScriptedSession db(kMariaDB);
  ReplySchema(db, "shop");
  db.Reply(Rows({{"zeta"}, {"alpha"}, {"v_orders"}}));
  auto tables = GetTables(db);
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  EXPECT_EQ(*tables, (std::vector<std::string>{"zeta", "alpha", "v_orders"}));
  const std::string sql = "SELECT TABLE_NAME FROM information_schema.tables where TABLE_SCHEMA=?";
  EXPECT_EQ(db.statements, Concat(SchemaStatements("shop"), {{sql, {"shop"}, false}}));
}

// Every failed read of the table list is returned as it came, the current-database
// statements' included: a failure never becomes a search in the schema "".
TEST(GetTablesTest, ReturnsEveryStatementErrorUnchanged) {
  const std::string kDenied = "Error 1045 (28000): denied";
  struct Case {
    const char* name;
    std::vector<base::Result<QueryResult>> replies;
    std::string want;
    std::size_t statements;
  };
  // Each case fails one statement later than the one before, and the count proves that nothing is
  // sent after the failure.
  const Case cases[] = {
      {"database read fails", {base::Fail(kDenied)}, kDenied, 1},
      {"schemata fails", {Rows({{"shop"}}), base::Fail(kDenied)}, kDenied, 2},
      {"table statement fails",
       {Rows({{"shop"}}), Rows({{"shop"}}), base::Fail(kNoTable)},
       kNoTable,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession db(kMariaDB);
    for (const auto& reply : c.replies) db.Reply(reply);
    auto tables = GetTables(db);
    ASSERT_FALSE(tables.has_value());
    EXPECT_EQ(tables.error().message(), c.want);
    EXPECT_EQ(db.statements.size(), c.statements);
  }
}

// Unlike a catalogue row, metadata is tied to its column by name, so the name is a parameter here.
ColumnDefinition Def(std::string name, std::uint8_t type, std::uint16_t flags,
                     std::uint16_t charset, std::uint32_t length = 0, std::uint8_t decimals = 0) {
  return ColumnDefinition{std::move(name), type, flags, charset, length, decimals};
}

// The one-row statement's metadata for the columns used below.
QueryResult Probe() {
  // There are no rows on purpose: a result's column definitions exist even when the table is
  // empty, and they are all that is needed. The flags of id, 1 | 32, mean NOT NULL and unsigned;
  // price has length 12 with 2 decimals, which works out to a precision of 10.
  return Rows({}, {Def("id", 8, 1 | 32, 63, 20), Def("title", 253, 1, 45, 400),
                   Def("price", 246, 0, 63, 12, 2), Def("made", 12, 0, 63, 23, 3),
                   Def("raw", 252, 0, 63, 65535), Def("mystery", 3, 32, 63, 10)});
}

// The arguments follow the select list, because values are read by position and scan errors report
// that position.
Row ColumnRow(Value name, Value def, Value nullable, Value type, Value len, Value ctype, Value key,
              Value extra, Value comment, Value prec, Value scale,
              std::optional<Value> dt = std::nullopt) {
  Row row{name, def, nullable, type, len, ctype, key, extra, comment, prec, scale};
  // Adds index 11 only when dt holds a value; otherwise the row has the eleven values of the
  // shorter statement.
  if (dt) row.push_back(*dt);
  return row;
}

// As a row value this stands for SQL NULL, which the reads keep apart from an empty string.
const std::nullopt_t N = std::nullopt;

// Each record joins a catalogue row with the definition of the same name from the one-row
// statement. The catalogue's own data type wins, and the definition fills in when that is NULL;
// the scan kind comes from the definition.
TEST(GetTableColumnsTest, BuildsRecordsOnMariaDB) {
  ScriptedSession db(kMariaDB);
  ReplySchema(db, "shop");
  db.Reply(Probe());
  // The defaults cover the literal rules: 'it''s' becomes it's, bare NULL means no default, 'NULL'
  // is the text NULL, and '' is an empty default, not a missing one. The last row shows that key
  // and extra are matched by case: "pri" and "AUTO_INCREMENT" set neither the primary key nor
  // auto-increment.
  db.Reply(Rows({
      ColumnRow("id", N, "0", "bigint", N, "bigint(20) unsigned", "PRI", "auto_increment", "", "20",
                "0", N),
      ColumnRow("title", "'it''s'", "0", "varchar", "100", "varchar(100)", "UNI", "",
                "line1\nline2", N, N, N),
      ColumnRow("price", "NULL", "1", "decimal", N, "decimal(10,2)", "MUL", "", "", "10", "2", N),
      ColumnRow("made", "current_timestamp(3)", "1", "datetime", N, "datetime(3)", "", "", "", N, N,
                "3"),
      ColumnRow("raw", "'NULL'", "1", N, "65535", N, N, N, N, N, N, N),
      ColumnRow("mystery", "''", "1", N, N, "int", "pri", "AUTO_INCREMENT", "ż", N, N, N),
  }));
  auto columns = GetTableColumns(db, "orders");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  // In the dumps "-" marks an absent value and "" an empty one. The types BLOB and UNSIGNED INT
  // come from metadata, since those two rows have a NULL data type. The precision of made, 3,0,
  // comes from datetime_precision, not from the definition.
  EXPECT_EQ(
      DumpAll(*columns),
      (std::vector<std::string>{
          "id type=bigint column_type=\"bigint(20) unsigned\" nullable=false pk=true unique=false "
          "ai=true len=- prec=20,0 comment=\"\" default=- kind=Integer",
          "title type=varchar column_type=\"varchar(100)\" nullable=false pk=false unique=true "
          "ai=- "
          "len=100 prec=- comment=\"line1\\nline2\" default=\"it's\" kind=String",
          "price type=decimal column_type=\"decimal(10,2)\" nullable=true pk=false unique=false "
          "ai=- "
          "len=- prec=10,2 comment=\"\" default=- kind=NullableWrapper",
          "made type=datetime column_type=\"datetime(3)\" nullable=true pk=false unique=false ai=- "
          "len=- prec=3,0 comment=\"\" default=\"current_timestamp(3)\" kind=NullableWrapper",
          "raw type=BLOB column_type=- nullable=true pk=false unique=false ai=- len=65535 prec=- "
          "comment=- default=\"NULL\" kind=Bytes",
          "mystery type=UNSIGNED INT column_type=\"int\" nullable=true pk=false unique=false ai=- "
          "len=- prec=- comment=\"ż\" default=\"\" kind=NullableWrapper",
      }));
  // These values are bound, so they are the plain names; only the one-row statement puts the table
  // into its text and has to quote it.
  const std::vector<Param> params{"shop", "orders"};
  EXPECT_EQ(db.statements, Concat(SchemaStatements("shop"),
                                  {{"SELECT * FROM `orders` LIMIT ?", {std::int64_t{1}}, false},
                                   {kColumnsWithDatetime, params, false}}));
}

// The row for price matches the one in the MariaDB test, where the bare word NULL means no
// default. Without literal defaults the same word can only be the value itself, so it must be
// kept.
TEST(GetTableColumnsTest, BareNullTextIsADefaultOutsideMariaDB) {
  ScriptedSession db(kMySQL8);
  ReplySchema(db, "shop");
  db.Reply(Probe());
  db.Reply(Rows(
      {ColumnRow("price", "NULL", "1", "decimal", N, "decimal(10,2)", "", "", "", "10", "2", N)}));
  auto columns = GetTableColumns(db, "orders");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  // Stops the test before the first element is read from a list that might be empty.
  ASSERT_EQ(columns->size(), 1u);
  EXPECT_EQ((*columns)[0].DefaultValue, "NULL");
}

// Without datetime_precision in the statement, the definition is the only source for a datetime's
// fraction digits. It gives 3 for both precision and scale, where the newer path gives 3,0.
TEST(GetTableColumnsTest, OldServerTakesTemporalPrecisionFromMetadata) {
  ScriptedSession db(kMySQL55);
  db.Reply(Probe());
  db.Reply(Rows({
      ColumnRow("made", N, "1", "datetime", N, "datetime", "", "", "", N, N),
      ColumnRow("price", N, "1", N, N, "decimal(10,2)", "", "", "", N, N),
      ColumnRow("title", N, "0", "varchar", "100", "varchar(100)", "", "", "", N, N),
      ColumnRow("gone", N, "0", "int", N, "int(11)", "", "", "", N, N),
  }));
  // A dotted name already carries its schema, so no replies for the schema lookup are queued.
  auto columns = GetTableColumns(db, "archive.orders");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  // The price row has neither type nor precision, so DECIMAL and 10,2 are taken from the
  // definition. The column gone has no definition at all: it keeps its catalogue type, gets no
  // precision and ends as kind Other, without failing the read.
  EXPECT_EQ(
      DumpAll(*columns),
      (std::vector<std::string>{
          "made type=datetime column_type=\"datetime\" nullable=true pk=false unique=false ai=- "
          "len=- "
          "prec=3,3 comment=\"\" default=- kind=NullableWrapper",
          "price type=DECIMAL column_type=\"decimal(10,2)\" nullable=true pk=false unique=false "
          "ai=- "
          "len=- prec=10,2 comment=\"\" default=- kind=NullableWrapper",
          "title type=varchar column_type=\"varchar(100)\" nullable=false pk=false unique=false "
          "ai=- "
          "len=100 prec=- comment=\"\" default=- kind=String",
          "gone type=int column_type=\"int(11)\" nullable=false pk=false unique=false ai=- len=- "
          "prec=- comment=\"\" default=- kind=Other",
      }));
  const std::vector<Param> params{"archive", "orders"};
  EXPECT_EQ(db.statements,
            (std::vector<Statement>{
                {"SELECT * FROM `archive`.`orders` LIMIT ?", {std::int64_t{1}}, false},
                {kColumnsPlain, params, false}}));
}

// The definition is named orders.id while the catalogue says id. The type INT and the kind Integer
// can only come from that definition, so they prove that the two were matched.
TEST(GetTableColumnsTest, AliasedResultColumnsStillDescribeTheColumn) {
  ScriptedSession db(kMariaDB);
  db.Reply(Rows({}, {Def("orders.id", 3, 1, 63, 11)}));
  db.Reply(Rows({ColumnRow("id", N, "0", N, N, "int(11)", "PRI", "", "", N, N, N)}));
  auto columns = GetTableColumns(db, "s.orders");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  EXPECT_EQ(DumpAll(*columns),
            std::vector<std::string>{"id type=INT column_type=\"int(11)\" nullable=false pk=true "
                                     "unique=false ai=- len=- prec=- "
                                     "comment=\"\" default=- kind=Integer"});
}

// The name holds one dot, so it splits into s and the rest, and its backtick, semicolon and blanks
// stay part of the table name.
TEST(GetTableColumnsTest, QuotesTheTableOfTheOneRowStatement) {
  ScriptedSession db(kMariaDB);
  db.Reply(Probe());
  db.Reply(Rows({}));
  auto columns = GetTableColumns(db, "s.we`ird; DROP TABLE x");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  // A table without catalogue rows gives an empty list, not an error.
  EXPECT_TRUE(columns->empty());
  // The backtick is doubled in the statement text but not in the bound parameter below, where
  // doubling would look for another table.
  EXPECT_EQ(db.statements.at(0).sql, "SELECT * FROM `s`.`we``ird; DROP TABLE x` LIMIT ?");
  EXPECT_EQ(db.statements.at(1).params, (std::vector<Param>{"s", "we`ird; DROP TABLE x"}));
}

// The one-row select must read the table the catalogue statements describe: qualified unless
// the session has that schema selected.
TEST(GetTableColumnsTest, OneRowStatementReadsTheResolvedSchema) {
  struct Case {
    const char* name;
    std::vector<Row> database;
    std::string schemata;
    std::string want;
  };
  // Leaving out the schema requires that the resolved name equals the selected one exactly. Shop
  // and shop differ, so that case is qualified. With neither a database nor a schema both names
  // are empty, yet the statement still gets the empty qualifier: an empty name does not count as
  // selected.
  const Case cases[] = {
      {"selected database", {{"shop"}}, "shop", "SELECT * FROM `orders` LIMIT ?"},
      {"no database selected", {{N}}, "app", "SELECT * FROM `app`.`orders` LIMIT ?"},
      {"schema found by pattern only", {{"Shop"}}, "shop", "SELECT * FROM `shop`.`orders` LIMIT ?"},
      {"no schema at all", {}, "", "SELECT * FROM ``.`orders` LIMIT ?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession db(kMariaDB);
    db.Reply(Rows(c.database));
    // An empty name stands for a lookup that finds no row, not for a row with an empty value.
    db.Reply(c.schemata.empty() ? Rows({}) : Rows({{c.schemata}}));
    db.Reply(Probe());
    db.Reply(Rows({}));
    ASSERT_TRUE(GetTableColumns(db, "orders").has_value());
    ASSERT_EQ(db.statements.size(), 4u);
    EXPECT_EQ(db.statements[2].sql, c.want);
    EXPECT_EQ(db.statements[3].params, (std::vector<Param>{c.schemata, "orders"}));
  }
}

// A broken value fails the whole read, and the caller gets no partial list. The table is given
// with its schema, so the first reply answers the one-row statement.
TEST(GetTableColumnsTest, FailuresAreReturnedUnchanged) {
  struct Case {
    const char* name;
    std::vector<base::Result<QueryResult>> replies;
    std::string want;
    std::size_t statements;
  };
  const std::string kLost = "invalid connection";
  // Positions in the scan errors count from zero in the select list: the length is at index 4 and
  // the datetime precision at 11. An empty string is not the same as NULL here, since "" fails as
  // an integer while NULL elsewhere gives an absent value.
  const Case cases[] = {
      {"one-row statement fails", {base::Fail(kNoTable)}, kNoTable, 1},
      {"column statement fails", {Probe(), base::Fail(kLost)}, kLost, 2},
      {"length not an integer",
       {Probe(), Rows({ColumnRow("id", N, "0", "int", "x1", "int", "", "", "", N, N, N)})},
       "sql: Scan error on column index 4, name \"character_maximum_length\": invalid integer "
       "\"x1\"",
       2},
      {"datetime precision not an integer",
       {Probe(),
        Rows({ColumnRow("made", N, "1", "datetime", N, "datetime", "", "", "", N, N, "")})},
       "sql: Scan error on column index 11, name \"datetime_precision\": invalid integer \"\"",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession db(kMariaDB);
    for (const auto& reply : c.replies) db.Reply(reply);
    auto columns = GetTableColumns(db, "shop.gone");
    ASSERT_FALSE(columns.has_value());
    EXPECT_EQ(columns.error().message(), c.want);
    // The scan cases count 2 because both statements succeeded and the error arose while their
    // rows were read.
    EXPECT_EQ(db.statements.size(), c.statements);
  }
}

TEST(IsGeneratedExtraTest, ServerComputedColumnsOfEachServer) {
  const struct {
    const char* extra;
    bool generated;
  } cases[] = {
      {"VIRTUAL GENERATED", true},
      {"STORED GENERATED", true},
      {"PERSISTENT GENERATED", true},
      {"STORED GENERATED INVISIBLE", true},
      {"ROW START", true},
      {"ROW END INVISIBLE", true},
      {"virtual generated", true},
      // MySQL's expression defaults are written like any value.
      {"DEFAULT_GENERATED", false},
      {"DEFAULT_GENERATED on update CURRENT_TIMESTAMP", false},
      {"auto_increment", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    EXPECT_EQ(IsGeneratedExtra(c.extra), c.generated);
  }
}

TEST(NeedsIndexClassesTest, OnlyIndexesThatMayBeFulltextOrSpatial) {
  const auto col = [](const char* name, const char* type) {
    ColumnMeta c;
    c.Name = name;
    c.DataType = type;
    return c;
  };
  const auto idx = [](const char* name, std::vector<std::string> columns, bool unique = false) {
    IndexMeta i;
    i.Name = name;
    i.Columns = std::move(columns);
    i.Unique = unique;
    i.PrimaryKey = std::string(name) == "PRIMARY";
    return i;
  };
  const std::vector<ColumnMeta> columns = {col("id", "int"), col("body", "TEXT"),
                                           col("at", "point"), col("n", "int")};
  const struct {
    const char* name;
    std::vector<IndexMeta> indexes;
    bool needed;
  } cases[] = {
      {"a text index", {idx("ft", {"body"})}, true},
      {"a spatial one", {idx("sp", {"at"})}, true},
      {"a unique text index", {idx("uq", {"body"}, true)}, false},
      {"the primary key", {idx("PRIMARY", {"body"})}, false},
      {"an index with an integer column", {idx("mixed", {"body", "n"})}, false},
      {"no index", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NeedsIndexClasses(columns, c.indexes), c.needed);
  }
}

// Rows that share an index name become one record, whose columns keep the order of the rows.
// idx_ba stays (b,a), because the order of the columns is part of what the index is.
TEST(GetTableIndexTest, GroupsRowsByIndexNameInServerOrder) {
  ScriptedSession db(kMariaDB);
  ReplySchema(db, "shop");
  // Columns in another order than the statement's, to show they are matched by name.
  std::vector<ColumnDefinition> columns{Def("INDEX_NAME", 253, 1, 45), Def("NON_UNIQUE", 8, 1, 63),
                                        Def("COLUMN_NAME", 253, 1, 45),
                                        Def("table_name", 253, 1, 45)};
  // NON_UNIQUE is a negative: "0" makes the index unique and "1" does not. The name PRIMARY is
  // what marks the primary key.
  db.Reply(Rows({{"PRIMARY", "0", "id", "orders"},
                 {"idx_ba", "1", "b", "orders"},
                 {"idx_ba", "1", "a", "orders"},
                 {"uniq_code", "0", "code", "orders"},
                 {"uniq_code", "0", "shop_id", "orders"}},
                columns));
  auto indexes = GetTableIndex(db, "orders");
  ASSERT_TRUE(indexes.has_value()) << indexes.error().message();
  EXPECT_EQ(DumpAll(*indexes),
            (std::vector<std::string>{"orders.PRIMARY(id) primary unique", "orders.idx_ba(b,a)",
                                      "orders.uniq_code(code,shop_id) unique"}));
  EXPECT_EQ(db.statements, Concat(SchemaStatements("shop"), {{kIndex, {"shop", "orders"}, false}}));
}

TEST(GetTableIndexTest, ReturnsTheStatementErrorUnchanged) {
  ScriptedSession db(kMariaDB);
  db.Reply(base::Fail(kNoTable));
  auto indexes = GetTableIndex(db, "shop.gone");
  ASSERT_FALSE(indexes.has_value());
  EXPECT_EQ(indexes.error().message(), kNoTable);
}

// The four values fill the record in select order, and the line break in the comment must survive.
TEST(GetTableTypeTest, ReadsOneRow) {
  ScriptedSession db(kMariaDB);
  ReplySchema(db, "shop");
  db.Reply(Rows({{"shop", "orders", "BASE TABLE", "Orders\nof the shop"}}));
  auto meta = getTableType(db, "orders");
  ASSERT_TRUE(meta.has_value()) << meta.error().message();
  EXPECT_EQ(meta->Schema, "shop");
  EXPECT_EQ(meta->Name, "orders");
  EXPECT_EQ(meta->Type, "BASE TABLE");
  EXPECT_EQ(meta->Comment, "Orders\nof the shop");
  EXPECT_TRUE(meta->Comment.has_value());
  EXPECT_EQ(db.statements, Concat(SchemaStatements("shop"), {{kTable, {"shop", "orders"}, true}}));
}

// The same reply goes to both functions, because getTableComment reports most of getTableType's
// errors but turns a missing row into an empty comment.
TEST(GetTableTypeTest, FailuresAndTheCommentThatPassesThemOn) {
  struct Case {
    const char* name;
    base::Result<QueryResult> reply;
    std::optional<std::string> error;  // nullopt: getTableType succeeds
    std::string comment;               // when getTableComment succeeds
    bool comment_fails = false;        // with getTableType's error
  };
  // A NULL schema or type is an error that names its position, while a NULL comment is accepted by
  // both functions and read as an empty string by getTableComment.
  const Case cases[] = {
      {"no row", Rows({}), "sql: no rows in result set", ""},
      {"statement fails", base::Fail(kNoTable), kNoTable, "", true},
      {"NULL type", Rows({{"s", "t", N, "c"}}),
       "sql: Scan error on column index 2, name \"table_type\": converting NULL to string is "
       "unsupported",
       "", true},
      {"NULL schema", Rows({{N, "t", "VIEW", "c"}}),
       "sql: Scan error on column index 0, name \"table_schema\": converting NULL to string is "
       "unsupported",
       "", true},
      {"NULL comment", Rows({{"s", "t", "VIEW", N}}), std::nullopt, ""},
      {"comment", Rows({{"s", "t", "VIEW", "Überblick"}}), std::nullopt, "Überblick"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One reply is used up by one statement, so each function gets its own session with its own
    // copy.
    ScriptedSession types(kMariaDB);
    types.Reply(c.reply);
    auto meta = getTableType(types, "s.t");
    ASSERT_EQ(meta.has_value(), !c.error.has_value());
    if (!meta) {
      EXPECT_EQ(meta.error().message(), *c.error);
    }
    ScriptedSession comments(kMariaDB);
    comments.Reply(c.reply);
    auto comment = getTableComment(comments, "s.t");
    ASSERT_EQ(comment.has_value(), !c.comment_fails);
    if (comment) {
      EXPECT_EQ(*comment, c.comment);
    } else {
      // Reading c.error relies on the table above: every case with comment_fails set also has an
      // error text.
      EXPECT_EQ(comment.error().message(), *c.error);
    }
  }
}

}  // namespace
}  // namespace database
