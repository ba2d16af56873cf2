// The catalogue reads against the real MariaDB: a fixture schema with every column type,
// defaults of every kind, indexes made out of name order, a view, a look-alike schema and a
// second schema reached as schema.table.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "database/catalogue.hpp"
#include "tests/database/catalogue_doubles.hpp"

// POSIX leaves the declaration of environ to the program; RunSql copies the array for its child
// process.
extern char** environ;

namespace database {
namespace {

using testing::DumpAll;
using testing::ForwardingSession;
using testing::Statement;

// Appended directly to DSN_TCP, which therefore has to end where the schema name goes. The
// underscores matter: in a LIKE pattern each one matches any single character, so other schema
// names can match this one.
const char* const kSchema = "vx_cat_shop_db";

// An unset variable reads as an empty string, so callers treat unset and empty alike. The null
// check is needed because a std::string must not be built from a null pointer.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs SQL as the test account through the unix socket with the mariadb client, independent
// of our own client. Returns the client's output (tab-separated, no column names).
std::string RunSql(const std::string& sql) {
  // Starts from a copy of this process's own environment, whose array ends with a null pointer,
  // and adds the password entry to it.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("MYSQL_PWD=" + Env("MARIADB_PASSWORD"));  // kept off the command line
  base::RunOptions options;
  // The SQL travels through stdin, so one call can carry a whole script of statements, as the
  // fixture load does.
  options.stdin_data = sql;
  options.capture_stdout = options.capture_stderr = true;
  options.env = env;
  // --no-defaults keeps option files on the machine from changing the result, and the client
  // accepts it only as the first option. -N drops the column names and -B gives tab-separated
  // rows, which is why callers compare with exact text such as "0\n".
  auto run = base::Run({"mariadb", "--no-defaults", "-S", Env("MARIADB_SOCKET"),
                        "-u" + Env("MARIADB_USER"), "-N", "-B"},
                       options);
  EXPECT_TRUE(run.has_value()) << run.error().message();
  if (!run) return "";
  // A client that ran but failed marks the test as failed, with its stderr as the message, and
  // whatever it printed is still returned. Callers get no separate error signal.
  EXPECT_EQ(run->failure, "") << run->err;
  return run->out;
}

// Kills a connection and waits (at most 10 s) until it has left the process list: the server
// closes the connection's socket before that.
void KillConnection(const std::string& id) {
  const std::string left =
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id + ";\n";
  RunSql("KILL CONNECTION " + id + ";\n");
  // The steady clock keeps the 10 s limit independent of changes to the wall time. Each round
  // starts a new client process, so the 5 ms sleep is only part of the real polling interval.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RunSql(left) != "0\n" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asks once more after the loop, so a connection that disappears just at the deadline still
  // passes. An ASSERT returns from the function it stands in, which is why this helper returns
  // void.
  ASSERT_EQ(RunSql(left), "0\n") << "connection " << id << " still in the process list";
}

// ctest runs every test in its own process, several at a time: the first one to take the
// lock loads the fixture, and the stamp (a hash of the fixture text, kept as a schema comment)
// tells the others, and later runs against the same server, that it is in place.
void LoadFixtureOnce() {
  // The path is joined by literal concatenation, so VANTREX_SOURCE_DIR has to be defined as a
  // string literal.
  auto fixture =
      base::ReadFile(VANTREX_SOURCE_DIR "/tests/database/testdata/catalogue_fixture.sql");
  ASSERT_TRUE(fixture.has_value()) << fixture.error().message();
  // Any edit to the fixture text changes the hash and so forces a reload. The stamp is a fixed
  // prefix and decimal digits, so it fits into the quoted SQL comment below without escaping.
  const std::string stamp = "vx_cat " + std::to_string(std::hash<std::string>{}(*fixture));
  // O_CLOEXEC keeps the descriptor out of the mariadb clients started while the lock is held; an
  // inherited copy would refer to the same lock.
  int lock = open("/tmp/vx_cat_fixture.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  // Blocks until the current holder is done. The stamp has to be read after this point: read
  // earlier, it could be out of date by the time the lock is granted, and two processes would load
  // the fixture over each other.
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  const std::string loaded = RunSql(
      "SELECT SCHEMA_COMMENT FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='vx_cat_archive'");
  // The client ends its line with a newline, hence the added "\n". On a fresh server the schema is
  // missing, the output is empty, and the comparison fails as it should.
  if (loaded != stamp + "\n") {
    // The stamp is written by the last statement of the script. The client stops at the first
    // error, so a load that breaks off does not get this stamp and the next process tries again.
    // The fixture text has to end with a finished statement, because the ALTER is appended
    // straight to it.
    RunSql(*fixture + "ALTER DATABASE vx_cat_archive COMMENT '" + stamp + "';\n");
  }
  flock(lock, LOCK_UN);
  close(lock);
}

// Gives each test its own connection to the fixture schema. Loading happens once per process,
// before the first test, and both steps depend on the same two environment variables.
class CatalogueMariaDBTest : public ::testing::Test {
 protected:
  // Only returns early when the server is not configured; the skip itself is reported by SetUp,
  // which runs for each test and keeps the test body from running.
  static void SetUpTestSuite() {
    if (Env("DSN_TCP").empty() || Env("MARIADB_SOCKET").empty()) return;
    LoadFixtureOnce();
  }

  void SetUp() override {
    if (Env("DSN_TCP").empty() || Env("MARIADB_SOCKET").empty()) {
      GTEST_SKIP() << "no MariaDB: DSN_TCP and MARIADB_SOCKET are not set (scripts/test sets them)";
    }
    db_ = Connect(Env("DSN_TCP") + kSchema);
  }

  // Returns null after recording a non-fatal failure, so callers have to check the pointer before
  // using it; the tests do so with ASSERT_TRUE. The error text is built only when the check fails,
  // so error() is not touched on a good session.
  static std::unique_ptr<DatabaseSession> Connect(const std::string& dsn) {
    auto session = ConnectDSN(dsn);
    EXPECT_TRUE(session.has_value()) << session.error().message();
    return session ? *std::move(session) : nullptr;
  }

  std::unique_ptr<DatabaseSession> db_;
};

TEST_F(CatalogueMariaDBTest, CurrentSchemaWinsOverLookAlikes) {
  ASSERT_TRUE(db_);
  // vx_cat_shop0db matches the LIKE pattern and sorts before the exact name.
  EXPECT_EQ(CurrentDatabaseName(*db_), kSchema);
}

TEST_F(CatalogueMariaDBTest, ListsTablesAndViews) {
  ASSERT_TRUE(db_);
  auto tables = GetTables(*db_);
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  std::sort(tables->begin(), tables->end());
  EXPECT_EQ(*tables, (std::vector<std::string>{"all_types", "computed", "defaults", "indexed",
                                               "v_orders", "we`ird"}));
}

TEST_F(CatalogueMariaDBTest, ColumnsOfEveryType) {
  ASSERT_TRUE(db_);
  auto columns = GetTableColumns(*db_, "all_types");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  // Shared by the plain columns. A dash means the value is unknown, so a column without
  // auto-increment is expected as unknown, not as false.
  const std::string common = " pk=false unique=false ai=-";
  // Rules to see in the list: precision comes from the type, not the display width (tinyint(4) has
  // 3,0), and for time types it is the number of fractional digits (datetime(3) has 3,0). The set
  // of 'x' and 'y' has length 3, for the text "x,y". Nullable numbers and text become
  // NullableWrapper, binary types stay Bytes either way, and date and time types are wrapped even
  // when they are not nullable.
  const std::vector<std::string> want{
      "id type=bigint column_type=\"bigint(20) unsigned\" nullable=false pk=true unique=false "
      "ai=true len=- prec=20,0 comment=\"key\" default=- kind=Integer",
      "t_tiny type=tinyint column_type=\"tinyint(4)\" nullable=false" + common +
          " len=- prec=3,0 comment=\"\" default=\"0\" kind=Integer",
      "t_bool type=tinyint column_type=\"tinyint(1)\" nullable=true" + common +
          " len=- prec=3,0 comment=\"\" default=- kind=NullableWrapper",
      "t_small type=smallint column_type=\"smallint(5) unsigned\" nullable=false" + common +
          " len=- prec=5,0 comment=\"\" default=- kind=Integer",
      "t_medium type=mediumint column_type=\"mediumint(9)\" nullable=true" + common +
          " len=- prec=7,0 comment=\"\" default=- kind=NullableWrapper",
      "t_int type=int column_type=\"int(11)\" nullable=false" + common +
          " len=- prec=10,0 comment=\"\" default=\"0\" kind=Integer",
      "t_int_null type=int column_type=\"int(11)\" nullable=true" + common +
          " len=- prec=10,0 comment=\"\" default=- kind=NullableWrapper",
      "t_big type=bigint column_type=\"bigint(20)\" nullable=true" + common +
          " len=- prec=19,0 comment=\"\" default=- kind=NullableWrapper",
      "t_dec type=decimal column_type=\"decimal(10,2)\" nullable=false" + common +
          " len=- prec=10,2 comment=\"\" default=\"0.00\" kind=String",
      "t_float type=float column_type=\"float\" nullable=true" + common +
          " len=- prec=12,0 comment=\"\" default=- kind=NullableWrapper",
      "t_double type=double column_type=\"double\" nullable=false" + common +
          " len=- prec=22,0 comment=\"\" default=- kind=Float",
      "t_bit type=bit column_type=\"bit(3)\" nullable=true" + common +
          " len=- prec=3,0 comment=\"\" default=- kind=Bytes",
      "t_char type=char column_type=\"char(4)\" nullable=false" + common +
          " len=4 prec=- comment=\"\" default=\"\" kind=String",
      "t_varchar type=varchar column_type=\"varchar(255)\" nullable=false" + common +
          " len=255 prec=- comment=\"\" default=\"abc\" kind=String",
      "t_tinytext type=tinytext column_type=\"tinytext\" nullable=true" + common +
          " len=255 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_text type=text column_type=\"text\" nullable=true" + common +
          " len=65535 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_mediumtext type=mediumtext column_type=\"mediumtext\" nullable=true" + common +
          " len=16777215 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_longtext type=longtext column_type=\"longtext\" nullable=true" + common +
          " len=4294967295 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_binary type=binary column_type=\"binary(8)\" nullable=true" + common +
          " len=8 prec=- comment=\"\" default=- kind=Bytes",
      "t_varbinary type=varbinary column_type=\"varbinary(16)\" nullable=false" + common +
          " len=16 prec=- comment=\"\" default=- kind=Bytes",
      "t_tinyblob type=tinyblob column_type=\"tinyblob\" nullable=true" + common +
          " len=255 prec=- comment=\"\" default=- kind=Bytes",
      "t_blob type=blob column_type=\"blob\" nullable=true" + common +
          " len=65535 prec=- comment=\"\" default=- kind=Bytes",
      "t_mediumblob type=mediumblob column_type=\"mediumblob\" nullable=true" + common +
          " len=16777215 prec=- comment=\"\" default=- kind=Bytes",
      "t_longblob type=longblob column_type=\"longblob\" nullable=true" + common +
          " len=4294967295 prec=- comment=\"\" default=- kind=Bytes",
      // MariaDB's JSON is a longtext with a validity check.
      "t_json type=longtext column_type=\"longtext\" nullable=true" + common +
          " len=4294967295 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_enum type=enum column_type=\"enum('a','b')\" nullable=false" + common +
          " len=1 prec=- comment=\"\" default=\"a\" kind=String",
      "t_set type=set column_type=\"set('x','y')\" nullable=true" + common +
          " len=3 prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_date type=date column_type=\"date\" nullable=true" + common +
          " len=- prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_time type=time column_type=\"time\" nullable=true" + common +
          " len=- prec=0,0 comment=\"\" default=- kind=NullableWrapper",
      "t_datetime type=datetime column_type=\"datetime\" nullable=false" + common +
          " len=- prec=0,0 comment=\"\" default=- kind=NullableWrapper",
      "t_datetime3 type=datetime column_type=\"datetime(3)\" nullable=true" + common +
          " len=- prec=3,0 comment=\"\" default=\"current_timestamp(3)\" kind=NullableWrapper",
      "t_timestamp type=timestamp column_type=\"timestamp\" nullable=false" + common +
          " len=- prec=0,0 comment=\"\" default=\"current_timestamp()\" kind=NullableWrapper",
      "t_year type=year column_type=\"year(4)\" nullable=true" + common +
          " len=- prec=- comment=\"\" default=- kind=NullableWrapper",
      "t_geometry type=geometry column_type=\"geometry\" nullable=true" + common +
          " len=- prec=- comment=\"\" default=- kind=Bytes",
  };
  auto got = DumpAll(*columns);
  // The sizes must agree before the loop indexes both vectors. Comparing entry by entry makes a
  // failure name the one column that differs.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

TEST_F(CatalogueMariaDBTest, DefaultsAndComments) {
  ASSERT_TRUE(db_);
  auto columns = GetTableColumns(*db_, "defaults");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  const std::string vc = " type=varchar column_type=\"varchar(10)\" nullable=";
  // Joined as name, vc, nullable flag, rest, default. For d_abc this gives a nullable varchar(10)
  // with length 10 and default "abc".
  const std::string rest = " pk=false unique=false ai=- len=10 prec=- comment=\"\" default=";
  const std::string num =
      " type=int column_type=\"int(11)\" nullable=true pk=false unique=false "
      "ai=- len=- prec=10,0 comment=";
  // The pairs guard against mix-ups: d_null_text has the text NULL as its default while d_nullable
  // has none, d_empty has an empty default while d_required has none, and d_quoted keeps its inner
  // quotes because only one layer of quoting is removed. The expression in d_now stays as written.
  const std::vector<std::string> want{
      "d_abc" + vc + "true" + rest + "\"abc\" kind=NullableWrapper",
      "d_empty" + vc + "false" + rest + "\"\" kind=String",
      // The server writes a text default as its SQL literal: read once, the value comes back.
      "d_quote" + vc + "true" + rest + "\"it's\" kind=NullableWrapper",
      "d_quoted" + vc + "true" + rest + "\"'abc'\" kind=NullableWrapper",
      "d_backslash" + vc + "true" + rest + "\"x\\\\\" kind=NullableWrapper",
      "d_null_text" + vc + "true" + rest + "\"NULL\" kind=NullableWrapper",
      "d_nullable" + vc + "true" + rest + "- kind=NullableWrapper",
      "d_required" + vc + "false" + rest + "- kind=String",
      "d_zero" + num + "\"\" default=\"0\" kind=NullableWrapper",
      "d_now type=timestamp column_type=\"timestamp\" nullable=true pk=false unique=false ai=- "
      "len=- prec=0,0 comment=\"\" default=\"current_timestamp()\" kind=NullableWrapper",
      "d_comment" + num + "\"line one\\nline two\" default=- kind=NullableWrapper",
      "d_unicode" + num + "\"Größe ☃\" default=- kind=NullableWrapper",
  };
  auto got = DumpAll(*columns);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
  // The comment comes back with its line break and its non-ASCII characters intact.
  EXPECT_EQ(getTableComment(*db_, "defaults"), "Standardwerte\nund Kommentare ✓");
}

TEST_F(CatalogueMariaDBTest, IndexesInNameOrderAndColumnKeys) {
  ASSERT_TRUE(db_);
  auto indexes = GetTableIndex(*db_, "indexed");
  ASSERT_TRUE(indexes.has_value()) << indexes.error().message();
  // The name order ignores case: PRIMARY stands between idx_ba and uniq_code, whereas byte order
  // would put it first. Within an index the columns keep their index order, so idx_ba lists b
  // before a.
  EXPECT_EQ(DumpAll(*indexes), (std::vector<std::string>{
                                   "indexed.email(email) unique", "indexed.idx_ba(b,a)",
                                   "indexed.PRIMARY(id) primary unique",
                                   "indexed.uniq_code(code,shop) unique", "indexed.zz_last(a)"}));
  auto columns = GetTableColumns(*db_, "indexed");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  std::vector<std::string> keys;
  // An unknown flag counts as not set here, so the list shows only keys the catalogue reported.
  for (const auto& c : *columns) {
    keys.push_back(c.Name + (c.PrimaryKey.value_or(false) ? " pk" : "") +
                   (c.Unique.value_or(false) ? " unique" : ""));
  }
  // a, b and code carry MUL, shop no key: neither flag.
  EXPECT_EQ(keys, (std::vector<std::string>{"id pk", "a", "b", "code", "shop", "email unique"}));
}

// Generated columns and the row start and end of system versioning are the server's to write;
// FULLTEXT and SPATIAL indexes are asked for by a statement of their own, only for a table
// that may hold one.
TEST_F(CatalogueMariaDBTest, GeneratedColumnsAndIndexClasses) {
  ASSERT_TRUE(db_);
  auto columns = GetTableColumns(*db_, "computed");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  std::vector<std::string> generated;
  for (const auto& c : *columns) {
    if (c.ReadOnly) generated.push_back(c.Name);
  }
  EXPECT_EQ(generated, (std::vector<std::string>{"shown", "twice", "rs", "re"}));
  auto indexes = GetTableIndex(*db_, "computed");
  ASSERT_TRUE(indexes.has_value()) << indexes.error().message();
  EXPECT_TRUE(NeedsIndexClasses(*columns, *indexes));
  auto classes = GetIndexClasses(*db_, "computed");
  ASSERT_TRUE(classes.has_value()) << classes.error().message();
  EXPECT_EQ(*classes,
            (std::map<std::string, std::string>{{"ft_body", "FULLTEXT"}, {"sp_at", "SPATIAL"}}));
  // Integer indexes alone can't be of either class: no statement is needed.
  auto plain_columns = GetTableColumns(*db_, "indexed");
  auto plain_indexes = GetTableIndex(*db_, "indexed");
  ASSERT_TRUE(plain_columns && plain_indexes);
  EXPECT_FALSE(NeedsIndexClasses(*plain_columns, *plain_indexes));
}

TEST_F(CatalogueMariaDBTest, ViewsAndQuotedNames) {
  ASSERT_TRUE(db_);
  auto view = GetTableColumns(*db_, "v_orders");
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(
      DumpAll(*view),
      (std::vector<std::string>{
          "id type=int column_type=\"int(11)\" nullable=false pk=false unique=false ai=- len=- "
          "prec=10,0 comment=\"\" default=- kind=Integer",
          "code type=varchar column_type=\"varchar(8)\" nullable=true pk=false unique=false ai=- "
          "len=8 prec=- comment=\"\" default=- kind=NullableWrapper"}));
  auto type = getTableType(*db_, "v_orders");
  ASSERT_TRUE(type.has_value()) << type.error().message();
  // For a view the server fills the table comment with the word VIEW, hence the repeated word. The
  // "NULL" fallback would show a missing comment as different from an empty one.
  EXPECT_EQ(
      type->Schema + "|" + type->Name + "|" + type->Type + "|" + type->Comment.value_or("NULL"),
      "vx_cat_shop_db|v_orders|VIEW|VIEW");
  // The select behind this read puts the name in backticks, so a backtick within the name has to
  // be escaped or the statement breaks.
  auto weird = GetTableColumns(*db_, "we`ird");
  ASSERT_TRUE(weird.has_value()) << weird.error().message();
  ASSERT_EQ(weird->size(), 1u);
  EXPECT_EQ((*weird)[0].Name, "x");
  EXPECT_EQ((*weird)[0].ScanKind, ScanKind::Integer);
}

// The catalogue side of one generation run, per table: columns, indexes, comment.
std::vector<Statement> ReadTable(DatabaseSession& real, const std::string& table) {
  // A new recorder for each table starts with no statements and no remembered schema lookup, so
  // the counts belong to this table alone.
  ForwardingSession db(real);
  EXPECT_TRUE(GetTableColumns(db, table).has_value());
  EXPECT_TRUE(GetTableIndex(db, table).has_value());
  EXPECT_TRUE(getTableComment(db, table).has_value());
  return db.statements;
}

TEST_F(CatalogueMariaDBTest, StatementsPerTable) {
  ASSERT_TRUE(db_);
  // The two statements that find the current schema. The comparison also covers how each was sent:
  // the first through QueryRow, the second through Query. Its second parameter puts an exact name
  // match ahead of other names that fit the pattern.
  const std::vector<Statement> schema{
      {"SELECT DATABASE()", {}, true},
      {"SELECT SCHEMA_NAME from Information_schema.SCHEMATA where SCHEMA_NAME LIKE ? ORDER BY "
       "SCHEMA_NAME=? DESC,SCHEMA_NAME limit 1",
       {std::string(kSchema) + "%", kSchema},
       false}};
  auto plain = ReadTable(*db_, "all_types");
  ASSERT_EQ(plain.size(), 10u);
  // Each of the three reads looks up the schema again. Columns take statements 0 to 3 (lookup,
  // select, catalogue query), indexes 4 to 6 and the comment 7 to 9, so the lookups start at 0, 4
  // and 7 and the total is 10.
  for (std::size_t at : {0, 4, 7}) {
    SCOPED_TRACE(at);
    EXPECT_EQ(std::vector<Statement>(plain.begin() + at, plain.begin() + at + 2), schema);
  }
  EXPECT_EQ(plain[2].sql, "SELECT * FROM `all_types` LIMIT ?");
  EXPECT_EQ(plain[3].params, (std::vector<Param>{kSchema, "all_types"}));
  EXPECT_TRUE(plain[9].one_row);

  auto qualified = ReadTable(*db_, "vx_cat_archive.orders");
  // A name with a schema needs no lookup, so the three pairs drop out: 10 - 6 = 4, two statements
  // for the columns and one each for indexes and comment.
  ASSERT_EQ(qualified.size(), 4u);
  // The select names the schema: the session's own schema has no table orders.
  EXPECT_EQ(qualified[0].sql, "SELECT * FROM `vx_cat_archive`.`orders` LIMIT ?");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(qualified[i].params, (std::vector<Param>{"vx_cat_archive", "orders"}));
  }
}

TEST_F(CatalogueMariaDBTest, TableOfAnotherSchema) {
  ASSERT_TRUE(db_);
  auto columns = GetTableColumns(*db_, "vx_cat_archive.orders");
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  EXPECT_EQ(
      DumpAll(*columns),
      (std::vector<std::string>{
          "order_id type=int column_type=\"int(11)\" nullable=false pk=true unique=false ai=- "
          "len=- "
          "prec=10,0 comment=\"\" default=- kind=Integer",
          "note type=varchar column_type=\"varchar(20)\" nullable=true pk=false unique=false ai=- "
          "len=20 prec=- comment=\"\" default=\"archived\" kind=NullableWrapper"}));
  auto indexes = GetTableIndex(*db_, "vx_cat_archive.orders");
  ASSERT_TRUE(indexes.has_value()) << indexes.error().message();
  // The dump shows the bare table name, without the schema that was used to reach it.
  EXPECT_EQ(DumpAll(*indexes), std::vector<std::string>{"orders.PRIMARY(order_id) primary unique"});
  EXPECT_EQ(getTableComment(*db_, "vx_cat_archive.orders"), "old orders");
}

TEST_F(CatalogueMariaDBTest, MissingTableFailsWithTheServerTextAndOnlyStreamsAreTraced) {
  ASSERT_TRUE(db_);
  ::testing::internal::CaptureStdout();
  auto columns = GetTableColumns(*db_, "nope");
  // The capture ends before any ASSERT can leave the test, so stdout is not left redirected.
  std::string traced = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(columns.has_value());
  EXPECT_EQ(columns.error().message(),
            "Error 1146 (42S02): Table 'vx_cat_shop_db.nope' doesn't exist");
  // The trace shows the parameter filled in, LIMIT 1, although the statement is sent with a
  // placeholder.
  EXPECT_NE(traced.find("SELECT * FROM `nope` LIMIT 1"), std::string::npos) << traced;

  ::testing::internal::CaptureStdout();
  auto type = getTableType(*db_, "nope");
  std::string quiet = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(type.has_value());
  EXPECT_EQ(type.error().message(), "sql: no rows in result set");
  // A missing table is an error for the type read but gives an empty comment here, so an empty
  // comment does not prove that the table exists.
  EXPECT_EQ(getTableComment(*db_, "nope"), "");
  EXPECT_EQ(quiet, "");
}

// The tool's connection killed from another session before a catalogue read: the read is run
// again on a fresh connection (found dead by the liveness check, or only when its reply does
// not come) and gives what an undisturbed read gives.
TEST_F(CatalogueMariaDBTest, KilledConnectionBetweenReadsIsReadAgain) {
  ASSERT_TRUE(db_);
  // Baseline results, read over db_, which this test does not kill.
  const auto columns = GetTableColumns(*db_, "indexed");
  const auto indexes = GetTableIndex(*db_, "indexed");
  const auto comment = getTableComment(*db_, "defaults");
  ASSERT_TRUE(columns && indexes && comment);
  // Each read takes its session as an argument, so it can run on the connection about to be
  // killed. Only the first record is compared, which is enough to show that the repeated read
  // returned real data.
  const std::function<std::string(DatabaseSession&)> reads[] = {
      [](DatabaseSession& db) { return DumpAll(GetTableColumns(db, "indexed").value()).at(0); },
      [](DatabaseSession& db) { return DumpAll(GetTableIndex(db, "indexed").value()).at(0); },
      [](DatabaseSession& db) { return getTableComment(db, "defaults").value(); },
  };
  const std::string want[] = {DumpAll(*columns).at(0), DumpAll(*indexes).at(0), *comment};
  for (const char* params : {"", "?checkConnLiveness=false"}) {
    SCOPED_TRACE(params);
    auto db = Connect(Env("DSN_TCP") + kSchema + params);
    ASSERT_TRUE(db);
    for (std::size_t i = 0; i < std::size(reads); ++i) {
      // Asked again in every round, because after a kill the session continues on a new connection
      // with a different id.
      auto id = db->QueryRow("SELECT CONNECTION_ID()");
      ASSERT_TRUE(id && *id) << "connection id";
      KillConnection((**id)[0].value_or("0"));
      ::testing::internal::CaptureStdout();
      ::testing::internal::CaptureStderr();
      std::string got;
      // value() throws when a read failed. Catching it here lets the captures below be closed and
      // turns the error into text that the comparison with want[i] will show.
      try {
        got = reads[i](*db);
      } catch (const std::exception& e) {
        got = std::string("failed: ") + e.what();
      }
      const std::string traced = ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();  // the client's diagnostic line
      EXPECT_EQ(got, want[i]);
      // Neither the lost connection nor the second attempt may leave a line on stdout.
      EXPECT_EQ(traced, "");
    }
  }
}

// A statement the server refuses is final: no second connection, one trace line.
TEST_F(CatalogueMariaDBTest, MissingTableIsNotReadAgain) {
  ASSERT_TRUE(db_);
  // The server gives each connection its own id, so equal ids before and after show that the
  // session did not reconnect.
  auto before = db_->QueryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(before && *before);
  ::testing::internal::CaptureStdout();
  auto columns = GetTableColumns(*db_, "nope");
  const std::string traced = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(columns.has_value());
  EXPECT_TRUE(columns.error().IsServer());
  EXPECT_EQ(columns.error().code(), 1146);
  auto after = db_->QueryRow("SELECT CONNECTION_ID()");
  ASSERT_TRUE(after && *after);
  EXPECT_EQ((**after)[0], (**before)[0]);
  // When the first and last positions are equal, the error text does not occur twice.
  EXPECT_EQ(traced.find("Error 1146"), traced.rfind("Error 1146")) << traced;
}

TEST_F(CatalogueMariaDBTest, WithoutDatabaseTheFirstVisibleSchemaIsCurrent) {
  auto bare = Connect(Env("DSN_TCP"));
  ASSERT_TRUE(bare);
  ForwardingSession db(*bare);
  // The expected schema comes from the command-line client, not from the code under test; its
  // trailing newline is removed before the name is used as a parameter and in SQL.
  std::string first = RunSql(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA "
      "ORDER BY SCHEMA_NAME LIMIT 1");
  if (!first.empty() && first.back() == '\n') first.pop_back();
  auto tables = GetTables(db);
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  ASSERT_EQ(db.statements.size(), 3u);
  // With no current database the pattern is just "%", which matches every schema, and no schema
  // equals the empty name, so plain name order decides which comes first.
  EXPECT_EQ(db.statements[1].params, (std::vector<Param>{"%", ""}));
  EXPECT_EQ(db.statements[2].params, std::vector<Param>{first});
  std::string listed = RunSql(
      "SELECT TABLE_NAME FROM information_schema.tables WHERE "
      "TABLE_SCHEMA='" +
      first + "'");
  std::vector<std::string> want;
  // Each name ends with a newline, including the last, so "a\nb\n" gives a and b, and empty output
  // gives no names. The end position is set in the loop condition and used again to move start
  // past the newline.
  for (std::size_t start = 0, end; (end = listed.find('\n', start)) != std::string::npos;
       start = end + 1) {
    want.push_back(listed.substr(start, end - start));
  }
  std::sort(want.begin(), want.end());
  std::sort(tables->begin(), tables->end());
  EXPECT_EQ(*tables, want);
  // With nothing selected, the columns of a listed table are still readable.
  ASSERT_FALSE(tables->empty());
  auto columns = GetTableColumns(*bare, tables->front());
  ASSERT_TRUE(columns.has_value()) << columns.error().message();
  EXPECT_FALSE(columns->empty());
}

}  // namespace
}  // namespace database
