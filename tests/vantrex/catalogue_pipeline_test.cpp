// Pipelined catalogue reads against the real MariaDB through a latency proxy: the server sees
// each table's statements, in the order one connection sends them, with the statements of many
// tables written together, so that the whole read costs a few round trips; and a connection
// cut with a batch in flight ends as a run on one connection would: every table read as
// without the cut, or a failure at that table with nothing shown after it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "base/process.hpp"
#include "bench/latency_proxy.hpp"
#include "database/catalogue.hpp"
#include "database/conn.hpp"
#include "database/pool.hpp"
#include "tests/database/catalogue_doubles.hpp"
#include "tests/database/server_env.hpp"
#include "vantrex/catalogue_read_ahead.hpp"

// The read-ahead is the run's; what it reads and replays are the session's statements.
namespace database {
namespace {

using vantrex::CatalogueReadAhead;
using vantrex::kMaxReadAhead;
using vantrex::ReadAheadConnections;

using testing::CaptureFd;
using testing::Connect;
using testing::DumpAll;
using testing::Exec;

std::string readTable(Session& db, const std::string& table) {
  auto columns = GetTableColumns(db, table);
  if (!columns) return "columns failed: " + columns.error().message();
  std::string out;
  for (const auto& line : DumpAll(*columns)) out += line + "\n";
  std::vector<IndexMeta> indexes;
  if (!columns->empty()) {
    auto read = GetTableIndex(db, table);
    if (!read) return out + "indexes failed: " + read.error().message();
    indexes = *std::move(read);
    for (const auto& line : DumpAll(indexes)) out += line + "\n";
  }
  auto comment = getTableComment(db, table);
  if (!comment) return out + "comment failed: " + comment.error().message();
  out += "comment: " + *comment;
  if (NeedsIndexClasses(*columns, indexes)) {
    auto classes = GetIndexClasses(db, table);
    if (!classes) return out + "\nclasses failed: " + classes.error().message();
    out += "\nclasses: " + std::to_string(classes->size());
  }
  return out;
}

// Runs SQL as root with the mariadb client; its output, tab-separated.
std::string rootSql(const std::string& sql) {
  base::RunOptions opts;
  opts.stdin_data = sql;
  opts.capture_stdout = opts.capture_stderr = true;
  auto r = base::Run(
      {"mariadb", "--no-defaults", "-N", "-B", "-r", "-S", std::getenv("MARIADB_SOCKET"), "-uroot"},
      opts);
  EXPECT_TRUE(r && r->failure.empty()) << (r ? r->err : r.error().message());
  return r ? r->out : "";
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_SERVER(env);
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    db_name_ = "vx_pl_" + test.substr(0, 12);
    auto admin = Connect(env.Unix());
    ASSERT_TRUE(admin);
    Exec(*admin, "DROP DATABASE IF EXISTS " + db_name_);
    Exec(*admin, "CREATE DATABASE " + db_name_);
    for (int t = 0; t < 12; ++t) {
      const std::string name = "t" + std::to_string(t);
      tables_.push_back(name);
      Exec(*admin, "CREATE TABLE " + db_name_ + "." + name + " (id INT PRIMARY KEY, v" +
                       std::to_string(t) +
                       " VARCHAR(9) NOT NULL DEFAULT 'x', at DATETIME(3), KEY k (at, id)" +
                       // Half of them with an index that may be FULLTEXT: its class is asked.
                       (t % 2 == 0 ? ", FULLTEXT KEY f (v" + std::to_string(t) + "))" : ")") +
                       " "
                       "COMMENT 'table " +
                       name + "'");
    }
    proxy_ =
        std::make_unique<bench::LatencyProxy>(std::stoi(env.port), std::chrono::microseconds(1000));
    dsn_ = env.user + ":" + env.password + "@tcp(127.0.0.1:" + std::to_string(proxy_->Port()) +
           ")/" + db_name_;
    for (const auto& table : tables_) direct_[table] = readTable(*admin_for(env), table);
  }

  std::unique_ptr<DatabaseSession> admin_for(const testing::ServerEnv& env) {
    return Connect(env.Unix("/" + db_name_));
  }

  std::string db_name_;
  std::vector<std::string> tables_;
  std::map<std::string, std::string> direct_;  // each table read on its own
  std::unique_ptr<bench::LatencyProxy> proxy_;
  std::string dsn_;
};

// The statements of one table as the general log shows them, parameters written in.
std::vector<std::string> expectedStatements(const std::string& db, const std::string& table) {
  const std::string lookup_db = "SELECT DATABASE()";
  const std::string lookup = InterpolateForTrace(
      "SELECT SCHEMA_NAME from Information_schema.SCHEMATA where SCHEMA_NAME "
      "LIKE ? ORDER BY SCHEMA_NAME=? DESC,SCHEMA_NAME limit 1",
      std::vector<Param>{db + "%", db});
  std::vector<std::string> out;
  // The tables of even number hold a text index, whose class the run asks with the indexes.
  const bool classes = std::stoi(table.substr(1)) % 2 == 0;
  for (const PlannedRun& run : PlanTableReads(table, SchemaLookupMemo{db, db}, {})) {
    if (run.when == PlannedRun::WithoutColumns) continue;
    std::vector<PlannedStatement> statements = run.statements;
    if (classes) statements.insert(statements.end(), run.classes.begin(), run.classes.end());
    for (const auto& st : statements) {
      // The log shows a statement without the white space it starts with.
      std::string text = InterpolateForTrace(st.sql, st.params);
      out.push_back(text.substr(text.find_first_not_of(" \n\t")));
    }
  }
  EXPECT_EQ(out.size(), classes ? 13u : 10u);
  EXPECT_EQ(out[0], lookup_db);
  EXPECT_EQ(out[1], lookup);
  EXPECT_EQ(out[2], "SELECT * FROM `" + table + "` LIMIT 1");
  return out;
}

TEST_F(PipelineTest, ServerSeesEachTablesStatementsInOrderWrittenInBatches) {
  rootSql(
      "SET GLOBAL log_output = 'TABLE'; SET GLOBAL general_log_file = 'vx_general.log'; "
      "TRUNCATE mysql.general_log; "
      "SET GLOBAL general_log = 1;");
  std::map<std::string, std::string> read;
  {
    auto db = Connect(dsn_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->GetTables());
    EXPECT_EQ(ReadAheadConnections(*db), kMaxReadAhead);
    const int before = proxy_->RoundTrips();
    {
      CatalogueReadAhead ahead(*db, tables_, ReadAheadConnections(*db),
                               [](Session& s, const std::string& t) { (void)readTable(s, t); });
      for (const auto& table : tables_) {
        auto session = ahead.Take(table);
        ASSERT_NE(session, nullptr);
        read[table] = readTable(*session, table);
      }
    }
    // One pipeline for the first statements of every table (their one-row selects prepared
    // together first), one for the rest: a round trip per statement would be 10 a table.
    EXPECT_LE(proxy_->RoundTrips() - before, 4)
        << "round trips for " << tables_.size() << " tables";
  }
  rootSql("SET GLOBAL general_log = 0;");
  for (const auto& table : tables_) EXPECT_EQ(read[table], direct_[table]) << table;
  EXPECT_GE(proxy_->Batches(), 2) << "statements written together";

  // The log in the order the server wrote it, by connection.
  std::map<std::string, std::vector<std::string>> by_thread;
  std::set<std::string> ours;
  std::istringstream log(rootSql(
      "SELECT thread_id, command_type, REPLACE(REPLACE(argument, '\\n', '<LF>'), '\\t', '<TAB>') "
      "FROM mysql.general_log;"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream fields(line);
    std::string thread, command, argument;
    std::getline(fields, thread, '\t');
    std::getline(fields, command, '\t');
    std::getline(fields, argument);
    if (command == "Connect" && argument.find(" on " + db_name_ + " ") != std::string::npos)
      ours.insert(thread);
    if (command == "Query" || command == "Execute") {
      argument = std::regex_replace(argument, std::regex("<LF>"), "\n");
      by_thread[thread].push_back(std::regex_replace(argument, std::regex("<TAB>"), "\t"));
    }
  }
  // Each connection interleaves the tables of a batch, but keeps each table's statements in
  // their order: every statement of a table follows the schema lookup it resolved with, except
  // the column statement, which follows its table's one-row select at once.
  const std::regex names_table(
      "SELECT \\* FROM `(t[0-9]+)` LIMIT 1|[\\s\\S]*[Tt][Aa][Bb][Ll][Ee]_"
      "[Nn][Aa][Mm][Ee] = '(t[0-9]+)'[\\s\\S]*");
  std::map<std::string, std::vector<std::string>> by_table;
  std::map<std::string, std::set<std::string>> threads_of;
  for (const std::string& thread : ours) {
    std::vector<std::string>& got = by_thread[thread];
    // The first connection opened the session and listed the tables before its reads.
    auto listed = std::find_if(got.begin(), got.end(), [](const std::string& s) {
      return s.starts_with("SELECT TABLE_NAME FROM information_schema.tables where");
    });
    std::size_t at = listed == got.end() ? 0 : std::size_t(listed - got.begin()) + 1;
    const auto tableOf = [&](const std::string& statement) {
      std::smatch m;
      if (!std::regex_match(statement, m, names_table)) return std::string();
      return std::string(m[1].matched ? m[1] : m[2]);
    };
    while (at < got.size()) {
      ASSERT_GE(got.size(), at + 3) << "thread " << thread;
      ASSERT_EQ(got[at], "SELECT DATABASE()") << "thread " << thread << " at " << at;
      const std::string table = tableOf(got[at + 2]);
      ASSERT_FALSE(table.empty()) << got[at + 2];
      threads_of[table].insert(thread);
      auto& mine = by_table[table];
      mine.insert(mine.end(), got.begin() + std::ptrdiff_t(at),
                  got.begin() + std::ptrdiff_t(at + 3));
      const bool one_row = got[at + 2].starts_with("SELECT * FROM");
      at += 3;
      if (one_row) {
        ASSERT_LT(at, got.size());
        ASSERT_EQ(tableOf(got[at]), table) << got[at];
        mine.push_back(got[at++]);
      }
    }
  }
  std::set<std::string> seen;
  for (const auto& [table, statements] : by_table) {
    seen.insert(table);
    EXPECT_EQ(threads_of[table].size(), 1u) << table << " read on one connection";
    EXPECT_EQ(statements, expectedStatements(db_name_, table)) << table;
  }
  EXPECT_EQ(seen, std::set<std::string>(tables_.begin(), tables_.end()));
}

// Statements not prepared on the connection yet: their prepares go out together, so the list
// costs two round trips however long it is; a prepare the server refuses is the answer of its
// own statement, in its turn, and the statements after it run.
TEST_F(PipelineTest, PreparesGoAheadAndARefusedOneFailsInItsTurn) {
  auto db = Connect(dsn_);
  ASSERT_TRUE(db);
  std::vector<std::string> texts;
  for (const auto& table : tables_) texts.push_back("SELECT * FROM `" + table + "` LIMIT ?");
  texts.insert(texts.begin() + 5, "SELECT * FROM `no_such_table` LIMIT ?");
  texts.push_back(texts.front());  // the same text again: prepared once
  const std::vector<Param> one{std::int64_t{1}};
  std::vector<PipelinedStatement> statements;
  for (const auto& text : texts) statements.push_back({text, one});
  std::vector<base::Result<QueryResult>> answers;
  ASSERT_TRUE(db->ConnectionPool()->Run([&](Connection& conn) {
    (void)conn.Ping();  // the connection is open before the round trips are counted
    const int before = proxy_->RoundTrips();
    answers = conn.Pipeline(statements);
    EXPECT_LE(proxy_->RoundTrips() - before, 2);
    return base::Status{};
  }));
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    if (i == 5) {
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().message(),
                "Error 1146 (42S02): Table '" + db_name_ + ".no_such_table' doesn't exist");
      continue;
    }
    ASSERT_TRUE(answers[i]) << answers[i].error().message();
    ASSERT_FALSE(answers[i]->columns.empty());
    EXPECT_EQ(answers[i]->columns.front().name, "id");
  }
}

TEST_F(PipelineTest, ConnectionCutWithABatchInFlightEndsAsOneConnectionWould) {
  // The session's connection, on which the reads start, is cut at its second batch (the
  // executes of the tables' first statements, once their prepares are answered): the batch
  // reaches the server, none of its answers come back.
  proxy_->CutPipelinedBatch(1, 1);
  auto db = Connect(dsn_);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->GetTables());
  struct Turn {
    std::string table, result, out, err;
  };
  std::vector<Turn> turns;
  std::string after;
  {
    CatalogueReadAhead ahead(*db, tables_, ReadAheadConnections(*db),
                             [](Session& s, const std::string& t) { (void)readTable(s, t); });
    std::vector<std::unique_ptr<Session>> taken;
    for (const auto& table : tables_) {
      CaptureFd out(1), err(2);
      taken.push_back(ahead.Take(table));
      ASSERT_NE(taken.back(), nullptr);
      Turn turn{table, readTable(*taken.back(), table), "", ""};
      turn.out = out.Release();
      turn.err = err.Release();
      turns.push_back(turn);
      if (turn.result.find(" failed: ") != std::string::npos) break;
    }
    CaptureFd out(1), err(2);
    taken.clear();
  }
  ASSERT_TRUE(proxy_->Cut()) << "the cut never happened";
  int with_lines = 0;
  for (const Turn& turn : turns) {
    SCOPED_TRACE(turn.table);
    const bool failed = turn.result.find(" failed: ") != std::string::npos;
    if (turn.err.empty()) {
      EXPECT_EQ(turn.out, "");
      EXPECT_EQ(turn.result, direct_[turn.table]);
      continue;
    }
    // The cut table: the client's line of the lost read shows in its turn, then the read
    // either succeeded on a fresh connection or the run stops here.
    ++with_lines;
    EXPECT_THAT(turn.err, ::testing::MatchesRegex("(\\[mysql\\] [0-9/]{10} [0-9:]{8} "
                                                  "conn\\.cpp:[0-9]+: unexpected EOF\n)+"));
    if (failed) {
      EXPECT_EQ(&turn, &turns.back());
    } else {
      EXPECT_EQ(turn.result, direct_[turn.table]);
    }
  }
  EXPECT_EQ(with_lines, 1);
  if (turns.back().result.find(" failed: ") == std::string::npos) {
    EXPECT_EQ(turns.size(), tables_.size());
  }
}

}  // namespace
}  // namespace database
