// GenerateModel and Execute over a real MariaDB schema, the tables read by the run's session
// source: golden files for every mapped type and import shape, files that gofmt leaves alone and
// that build against the real GORM, and the registration failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/session.hpp"
#include "tabulen/generator.hpp"
#include "tests/e2e/e2e_util.hpp"
#include "tests/tabulen/generator_fixture.hpp"
#include "vantrex/session_tables.hpp"

namespace tabulen {
namespace {

using testing::HasSubstr;

const std::string kGolden = std::string(VANTREX_SOURCE_DIR) + "/tests/tabulen/testdata/schema";

constexpr const char* kSchema = R"sql(
DROP DATABASE IF EXISTS vx_gen_golden;
CREATE DATABASE vx_gen_golden CHARACTER SET utf8mb4;
USE vx_gen_golden;
CREATE TABLE every_type (
  id bigint unsigned NOT NULL AUTO_INCREMENT COMMENT 'row id',
  c_int int NOT NULL DEFAULT 0,
  c_int_null int NULL DEFAULT 5,
  c_smallint smallint NOT NULL,
  c_mediumint mediumint NULL,
  c_tinyint tinyint(4) NOT NULL DEFAULT 1,
  c_bool tinyint(1) NOT NULL DEFAULT 1,
  c_bool_null tinyint(1) NULL,
  c_bigint_null bigint NULL,
  c_float float NOT NULL,
  c_double double NULL,
  c_decimal decimal(10,2) NOT NULL DEFAULT 0.00,
  c_char char(4) NOT NULL DEFAULT ' ',
  c_varchar varchar(64) NOT NULL DEFAULT 'x;y:z',
  c_spaces varchar(4) NOT NULL DEFAULT '  ',
  c_tinytext tinytext,
  c_text text NULL,
  c_mediumtext mediumtext NOT NULL,
  c_longtext longtext NULL,
  c_enum enum('a','b') NOT NULL DEFAULT 'a',
  c_set set('x','y') NULL,
  c_binary binary(4) NULL,
  c_varbinary varbinary(8) NOT NULL,
  c_tinyblob tinyblob,
  c_blob blob NOT NULL,
  c_mediumblob mediumblob,
  c_longblob longblob,
  c_date date NULL DEFAULT '0000-00-00',
  c_datetime datetime NOT NULL DEFAULT '2000-01-01 00:00:00',
  c_timestamp timestamp NULL DEFAULT NULL,
  c_time time NULL,
  c_year year NULL,
  c_bit bit(8) NULL,
  created_at timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (id),
  UNIQUE KEY uq_varchar (c_varchar),
  UNIQUE KEY uq_pair (c_char, c_int),
  KEY idx_multi (c_int, c_char)
) COMMENT='every mapped type';
CREATE TABLE plain (
  id int NOT NULL,
  name varchar(20) NULL COMMENT 'single line',
  note text NOT NULL COMMENT 'first line\n  second line',
  PRIMARY KEY (id)
);
CREATE TABLE time_only (id int NOT NULL, at datetime NOT NULL, PRIMARY KEY (id));
CREATE TABLE soft_only (id int NOT NULL, deleted_at datetime NULL, PRIMARY KEY (id));
CREATE TABLE soft_and_time (
  id int NOT NULL,
  updated_at datetime(3) NULL,
  deleted_at timestamp NULL,
  KEY idx_deleted (deleted_at)
) COMMENT='line one\nline two';
CREATE TABLE words (
  `größe` decimal(5,1) NULL COMMENT 'Größe in 数量',
  `note` text NULL COMMENT 'a */ b\nc',
  `plain_block` text NULL COMMENT 'x\ny'
) COMMENT='Übersicht über Wörter';
CREATE TABLE user (id int NOT NULL);
CREATE TABLE users (id int NOT NULL, name varchar(10) NOT NULL);
)sql";

// Gives each test its own session on one shared database. Since other processes may be reading the
// same tables, a test here must not write to them.
class GeneratorSchemaTest : public fixture::ScratchTest {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    // The tests only read the schema; ctest runs them in parallel processes.
    e2e::LoadFixtureOnce("vx_gen_golden", kSchema);
    // This override replaces the base SetUp, so the scratch directories are only prepared because
    // it is called here.
    fixture::ScratchTest::SetUp();
    // The database name is appended directly, so DSN_TCP has to end where that name belongs. Being
    // connected to vx_gen_golden lets the tests give bare table names.
    auto db = database::ConnectDSN(e2e::Env("DSN_TCP") + "vx_gen_golden");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    db_ = std::move(*db);
  }
  std::unique_ptr<database::DatabaseSession> db_;
};

// Takes the whole path: GenerateModel registers each table, Execute writes the files, and the
// result is compared with the golden files, checked by gofmt and then vetted in a Go module.
TEST_F(GeneratorSchemaTest, GoldenFilesThatBuildWithGorm) {
  const std::vector<std::string> tables = {"every_type",    "plain", "time_only", "soft_only",
                                           "soft_and_time", "words", "user",      "users"};
  auto g = fixture::MakeGenerator(config());
  vantrex::SessionTables source(*db_);
  g->UseDB(&source);
  // The first table that fails ends the run with its error, so Execute is reached only when all
  // eight are registered.
  auto o = fixture::Capture([&]() -> base::Status {
    for (const auto& t : tables) {
      if (auto meta = g->GenerateModel(t); !meta) return base::Fail(meta.error());
    }
    return g->Execute();
  });
  ASSERT_EQ(o.stop, "") << o.out;
  // Progress lines come in the order of tables. The table user has its line too, although its file
  // does not survive.
  const auto lines = fixture::Unstamped(o.err);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
            (std::vector<std::string>{
                "got 34 columns from table <every_type>", "got 3 columns from table <plain>",
                "got 2 columns from table <time_only>", "got 2 columns from table <soft_only>",
                "got 3 columns from table <soft_and_time>", "got 3 columns from table <words>",
                "got 1 columns from table <user>", "got 2 columns from table <users>",
                "Start generating code."}));
  // user and users both name the struct User: the later table's file is the only one.
  const std::vector<std::string> files = {
      "every_type.gen.go", "plain.gen.go", "soft_and_time.gen.go", "soft_only.gen.go",
      "time_only.gen.go",  "users.gen.go", "words.gen.go"};
  EXPECT_EQ(filesIn(modelDir()), files);
  fixture::ExpectGolden(modelDir(), kGolden, files);
  // An empty list means that gofmt would reformat none of the files.
  EXPECT_EQ(fixture::GofmtList(modelDir()), "");

  // The files are copied into a module of their own, whose go.mod is written here, so that Go can
  // resolve the package apart from the directory the generator wrote to.
  e2e::ScratchDir module;
  module.Write("go.mod", "module vxgolden\n\ngo 1.22\n");
  for (const auto& f : files) module.Write("dbmodel/" + f, fixture::ReadFile(modelDir() + "/" + f));
  const std::string vet = e2e::GoVetWithGorm(module.path());
  // The helper answers with text: a "SKIP: " prefix ends the test as skipped, and other non-empty
  // text is a failure. The golden and gofmt checks have already run by then.
  if (vet.starts_with("SKIP: ")) GTEST_SKIP() << vet;
  EXPECT_EQ(vet, "");
}

// The struct name is derived from the table name and checked first: "café" gives Café, with a
// letter that is not allowed, and "1st" gives 1St, which does not begin with a capital. Only
// missing_table gets as far as the server, which answers with error 1146.
TEST_F(GeneratorSchemaTest, StructNameCheckedBeforeAnyRead) {
  auto g = fixture::MakeGenerator(config());
  vantrex::SessionTables tables(*db_);
  g->UseDB(&tables);
  struct Case {
    const char* table;
    const char* line;
    bool reads;  // a failed statement leaves its trace line
  };
  const Case cases[] = {
      {"café",
       "generate struct from table fail: model name \"Café\" is invalid: model name "
       "cannot contains invalid character",
       false},
      {"1st",
       "generate struct from table fail: model name \"1St\" is invalid: model name must "
       "be initial capital",
       false},
      {"missing_table",
       "generate struct from table fail: Error 1146 (42S02): Table "
       "'vx_gen_golden.missing_table' doesn't exist",
       true},
  };
  // One generator serves all the cases, so a refused table must leave it able to take the next
  // one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    auto o = fixture::Capture([&] { return g->GenerateModel(c.table); });
    EXPECT_EQ(o.stop, "generate struct fail");
    EXPECT_THAT(o.out, HasSubstr(std::string(c.line) + "\n"));
    EXPECT_EQ(o.out.find("SELECT") != std::string::npos, c.reads) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

// Forwards to the real session but fails every statement that begins with a given text, as a
// server that refuses one catalogue view would.
class RefusingSession : public database::Session {
 public:
  // Keeps a reference to the real session, which must therefore outlive this object; the fixture's
  // db_ does.
  RefusingSession(database::DatabaseSession& real, std::string prefix, std::string error)
      : real_(real), prefix_(std::move(prefix)), error_(std::move(error)) {}
  base::Result<database::QueryResult> Query(std::string_view sql,
                                            std::span<const database::Param> params,
                                            database::CallSite where) override {
    // The match starts at the first byte, so a prefix must include any leading line feed or tab of
    // the statement. An empty prefix would refuse everything.
    if (sql.starts_with(prefix_)) return base::Fail(base::Error::Server(1142, error_));
    return real_.Query(sql, params, where);
  }
  base::Result<std::optional<database::Row>> QueryRow(
      std::string_view sql, std::span<const database::Param> params) override {
    // Refused in the same way as in Query, so a test need not know which of the two calls a
    // catalogue read uses.
    if (sql.starts_with(prefix_)) return base::Fail(base::Error::Server(1142, error_));
    return real_.QueryRow(sql, params);
  }
  base::Status Ping() override { return real_.Ping(); }
  const database::SessionCapabilities& Capabilities() const override {
    return real_.Capabilities();
  }
  const database::SessionLogger& Logger() const override { return real_.Logger(); }
  // The memo stays in this object and is not passed to the real session. What one case notes is
  // thus not carried through db_ into the next case, which builds a new RefusingSession.
  void NoteSchemaLookup(const database::SchemaLookupMemo& memo) override { memo_ = memo; }
  std::optional<database::SchemaLookupMemo> LastSchemaLookup() const override { return memo_; }

 private:
  database::DatabaseSession& real_;
  std::string prefix_, error_;
  std::optional<database::SchemaLookupMemo> memo_;
};

// The run's reads of one table over a refusing session.
class RefusingTables : public TableSource {
 public:
  explicit RefusingTables(RefusingSession& session) : session_(session) {}
  // Runs the same catalogue read against the refusing session. The "current database" case counts
  // on this read to issue SELECT DATABASE() itself.
  base::Result<TableCatalogue> ReadTable(const std::string& table) override {
    return vantrex::ReadTableCatalogue(session_, table, std::nullopt);
  }
  void WriteErrorLine(std::string_view message) override { session_.Logger().Error(message); }

 private:
  RefusingSession& session_;
};

// Every catalogue read of a table must answer: a failed current-database, index or comment
// read stops the run as a failed column read does, instead of a model without its index tags
// or with the default comment.
TEST_F(GeneratorSchemaTest, FailedCatalogueReadsStopTheRun) {
  // The text already carries its error number, and the log line is expected to repeat it
  // unchanged.
  const std::string kDenied = "Error 1142 (42000): SELECT command denied to user 'vantrex'";
  // Each prefix is the literal start of one catalogue statement. If that SQL is reworded, the
  // prefix must follow, or the read is no longer refused and the case fails for want of a stop.
  const struct {
    const char* name;
    const char* prefix;
  } cases[] = {
      {"current database", "SELECT DATABASE()"},
      {"indexes", "\nSELECT\n\tTABLE_NAME,"},
      {"table comment", "SELECT table_schema, table_name, table_type, table_comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RefusingSession session(*db_, c.prefix, kDenied);
    auto g = fixture::MakeGenerator(config());
    RefusingTables tables(session);
    g->UseDB(&tables);
    auto o = fixture::Capture([&] { return g->GenerateModel("every_type"); });
    EXPECT_EQ(o.stop, "generate struct fail");
    EXPECT_THAT(o.out,
                HasSubstr("[error] \033[0mgenerate struct from table fail: " + kDenied + "\n"));
    EXPECT_EQ(o.err, "");  // no progress line: nothing was registered
    // Execute after a failed registration still ends without a stop. With no model registered, it
    // leaves the model directory empty.
    auto done = fixture::Capture([&] { return g->Execute(); });
    EXPECT_EQ(done.stop, "");
    EXPECT_EQ(filesIn(modelDir()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tabulen
