// Catalogue reads made ahead on several connections against the real MariaDB: the run taking
// the tables in order sees the answers, the trace lines and the client's lines of a run on one
// connection, at the same points; reads past a failure print nothing.
#include "vantrex/catalogue_read_ahead.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "database/catalogue.hpp"
#include "database/pool.hpp"
#include "tests/database/catalogue_doubles.hpp"
#include "tests/database/server_env.hpp"

// The read-ahead is the run's; what it reads and replays are the session's statements.
namespace database {
namespace {

using vantrex::CatalogueReadAhead;

using testing::CaptureFd;
using testing::Connect;
using testing::DumpAll;
using testing::Exec;

// The reads a run makes for one table, and what it builds from them, as one text.
std::string readTable(Session& db, const std::string& table,
                      CallSite where = std::source_location::current()) {
  auto columns = GetTableColumns(db, table, where);
  if (!columns) return "columns failed: " + columns.error().message();
  std::string out;
  for (const auto& line : DumpAll(*columns)) out += line + "\n";
  if (!columns->empty()) {
    auto indexes = GetTableIndex(db, table, where);
    if (!indexes) return out + "indexes failed: " + indexes.error().message();
    for (const auto& line : DumpAll(*indexes)) out += line + "\n";
  }
  auto comment = getTableComment(db, table, where);
  if (!comment) return out + "comment failed: " + comment.error().message();
  return out + "comment: " + *comment;
}

// Output with the clock taken out: time stamps and elapsed milliseconds differ between runs.
std::string timeless(const std::string& text) {
  static const std::regex stamp("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}");
  static const std::regex elapsed("\\[[0-9]+\\.[0-9]{3}ms\\]");
  return std::regex_replace(std::regex_replace(text, stamp, "STAMP"), elapsed, "[MS]");
}

struct Turn {
  std::string table, result, out, err;
};

// Reads the tables in order, as registration does, stopping after the first failure.
template <typename SessionFor>
std::vector<Turn> registerInOrder(const std::vector<std::string>& tables,
                                  SessionFor&& session_for) {
  std::vector<Turn> turns;
  for (const std::string& table : tables) {
    CaptureFd out(1), err(2);
    const CallSite site = std::source_location::current();
    Turn turn{table, readTable(session_for(table), table, site), "", ""};
    turn.out = timeless(out.Release());
    turn.err = timeless(err.Release());
    turns.push_back(turn);
    if (turn.result.find(" failed: ") != std::string::npos) break;
  }
  return turns;
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_SERVER(env);
    // Each test has its own database: ctest runs them in parallel processes.
    const std::string db =
        std::string("vx_ra_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto admin = Connect(env.Unix());
    ASSERT_TRUE(admin);
    Exec(*admin, "CREATE DATABASE IF NOT EXISTS " + db);
    db_ = Connect(env.Unix("/" + db));
    ASSERT_TRUE(db_);
    for (const char* sql : {
             "DROP VIEW IF EXISTS v_broken",
             "DROP TABLE IF EXISTS t_gone, t_one, t_two, t_four, t_five",
             "CREATE TABLE t_one (id INT PRIMARY KEY, name VARCHAR(8) NOT NULL DEFAULT 'x')",
             "CREATE TABLE t_two (id BIGINT, at DATETIME(3), KEY idx_at (at, id)) COMMENT 'second'",
             "CREATE TABLE t_gone (id INT)",
             "CREATE VIEW v_broken AS SELECT id FROM t_gone",
             "DROP TABLE t_gone",
             "CREATE TABLE t_four (id INT, UNIQUE KEY u (id))",
             "CREATE TABLE t_five (id INT)",
         }) {
      Exec(*db_, sql);
    }
  }
  std::unique_ptr<DatabaseSession> db_;
};

TEST_F(ReadAheadTest, RunTakingTablesInOrderSeesWhatOneConnectionGives) {
  const std::vector<std::string> tables = {"t_one", "t_two", "v_broken", "t_four", "t_five"};
  const auto sequential =
      registerInOrder(tables, [&](const std::string&) -> Session& { return *db_; });
  ASSERT_EQ(sequential.size(), 3u);
  EXPECT_THAT(sequential[2].result, ::testing::StartsWith("columns failed: Error 1356 (HY000): "));
  EXPECT_THAT(sequential[2].out, ::testing::HasSubstr("[rows:-]\033[0m SELECT * FROM `v_broken`"));

  std::string after_failure;
  {
    CatalogueReadAhead ahead(
        *db_, tables, 4, [](Session& db, const std::string& table) { (void)readTable(db, table); });
    EXPECT_EQ(ahead.Width(), 4u);
    std::vector<std::unique_ptr<Session>> taken;
    const auto read_ahead = registerInOrder(tables, [&](const std::string& table) -> Session& {
      taken.push_back(ahead.Take(table));
      EXPECT_NE(taken.back(), nullptr) << table;
      return taken.back() ? *taken.back() : *db_;
    });
    ASSERT_EQ(read_ahead.size(), sequential.size());
    for (std::size_t i = 0; i < sequential.size(); ++i) {
      SCOPED_TRACE(sequential[i].table);
      EXPECT_EQ(read_ahead[i].result, sequential[i].result);
      EXPECT_EQ(read_ahead[i].out, sequential[i].out);
      EXPECT_EQ(read_ahead[i].err, sequential[i].err);
    }
    EXPECT_EQ(ahead.Take("t_one"), nullptr) << "only the next table of the list is served";
    CaptureFd out(1), err(2);
    taken.clear();
    after_failure = out.Release() + err.Release();
  }
  EXPECT_EQ(after_failure, "") << "reads past the failure are dropped unseen";
  EXPECT_LE(db_->ConnectionPool()->Dialled(), 4u);
}

TEST_F(ReadAheadTest, StatementsBeyondTheRecordGoToTheRealSession) {
  CatalogueReadAhead ahead(*db_, {"t_one"}, 4, [](Session& db, const std::string& table) {
    (void)GetTableColumns(db, table);
  });
  EXPECT_EQ(ahead.Width(), 1u);
  auto session = ahead.Take("t_one");
  ASSERT_NE(session, nullptr);
  // The record covers the columns; the indexes and the comment are read on the spot.
  const std::string direct = readTable(*db_, "t_one");
  EXPECT_EQ(readTable(*session, "t_one"), direct);
  EXPECT_THAT(direct, ::testing::HasSubstr("PRIMARY"));
}

// The connections follow the work the measured answers predict: one where the rest is quick
// on one, more the longer the server or the link makes it, never more than the bound, and
// fewer on a slow link than on a quick one for the same work, since each costs a handshake.
TEST(ConnectionsForTest, FromTheMeasuredWork) {
  struct Case {
    const char* name;
    std::size_t left;
    double server_ms, round_trip_ms;
    std::size_t want;
  };
  const Case cases[] = {
      {"a few tables on a near server", 10, 0.3, 0.1, 1},
      {"nothing left", 0, 0.3, 0.1, 1},
      {"500 tables on a near server", 452, 0.3, 0.1, 4},
      {"10,000 tables on a near server", 9952, 0.3, 0.1, 8},
      {"500 tables at 10 ms", 452, 0.3, 10, 6},
      {"500 tables at 50 ms", 452, 0.3, 50, 4},
      {"a slow server", 452, 5, 0.1, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vantrex::ConnectionsFor(c.left, c.server_ms, c.round_trip_ms, 8), c.want);
  }
  EXPECT_EQ(vantrex::ConnectionsFor(9952, 0.3, 0.1, 3), 3u) << "the bound holds";
}

}  // namespace
}  // namespace database
