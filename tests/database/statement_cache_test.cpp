// How statements travel: each distinct parameterised text is prepared once per connection and
// reused, the cache stays bounded, the prepared statements are closed when the connection
// quits, answers are read through a buffer, and a held connection is checked for liveness
// once rather than before every statement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "database/pool.hpp"
#include "database/session.hpp"
#include "database/transport.hpp"
#include "fake_server.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::Connect;
using testing::FakeConn;
using testing::FakeServer;
using testing::One;

// A session counter of the server, read on the session's one pooled connection.
std::int64_t sessionStatus(DatabaseSession& db, const std::string& name) {
  auto row = db.QueryRow("SHOW SESSION STATUS LIKE '" + name + "'");
  EXPECT_TRUE(row && *row) << name;
  if (!row || !*row) return -1;
  return std::stoll((**row)[1].value_or("-1"));
}

TEST(StatementCache, PreparesEachTextOncePerConnectionAndEvictsTheOldest) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Unix());
  ASSERT_TRUE(db);
  const std::string id = One(*db, "SELECT CONNECTION_ID()");
  const std::int64_t prepared = sessionStatus(*db, "Com_stmt_prepare");
  const std::int64_t executed = sessionStatus(*db, "Com_stmt_execute");
  for (std::int64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(One(*db, "SELECT ? + 1", {i}), std::to_string(i + 1));
  }
  EXPECT_EQ(sessionStatus(*db, "Com_stmt_prepare") - prepared, 1);
  EXPECT_EQ(sessionStatus(*db, "Com_stmt_execute") - executed, 3);

  // Seventy more texts: the cache keeps 64, so the seven least recently used are closed,
  // "SELECT ? + 1" first among them.
  const std::int64_t closed = sessionStatus(*db, "Com_stmt_close");
  for (int k = 0; k < 70; ++k) {
    EXPECT_EQ(One(*db, "SELECT ? + " + std::to_string(k + 10), {std::int64_t(1)}),
              std::to_string(k + 11));
  }
  EXPECT_EQ(sessionStatus(*db, "Com_stmt_close") - closed, 7);
  const std::int64_t before = sessionStatus(*db, "Com_stmt_prepare");
  EXPECT_EQ(One(*db, "SELECT ? + 79", {std::int64_t(1)}), "80");  // still cached
  EXPECT_EQ(sessionStatus(*db, "Com_stmt_prepare") - before, 0);
  EXPECT_EQ(One(*db, "SELECT ? + 1", {std::int64_t(1)}), "2");  // evicted, prepared again
  EXPECT_EQ(sessionStatus(*db, "Com_stmt_prepare") - before, 1);
  EXPECT_EQ(One(*db, "SELECT CONNECTION_ID()"), id);  // all of it on one connection
}

// PREPARE_OK for a statement with one parameter and no result columns.
void prepareOk(FakeConn& c, std::uint32_t statement_id) {
  std::string ok = "\x00"s;
  PutFixed(ok, statement_id, 4);
  PutFixed(ok, 0, 2);  // columns
  PutFixed(ok, 1, 2);  // parameters
  ok += "\x00\x00\x00"s;
  c.Send(ok);
  std::string param;
  for (std::string_view part : {"def"sv, ""sv, ""sv, ""sv, "?"sv, ""sv})
    PutLenEncString(param, part);
  param += "\x0C\x3F\x00\x00\x00\x00\x00\xFD\x80\x00\x00\x00\x00"s;
  c.Send(param);
  c.Eof();
}

TEST(StatementCache, QuitClosesThePreparedStatements) {
  std::vector<std::string> commands;
  std::set<std::string> closes;
  {
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Ok();
      c.ServeVersionAndPing();
      std::uint32_t next_id = 7;
      while (auto command = c.Command()) {
        commands.push_back(command->substr(0, 1));
        switch ((*command)[0]) {
          case 0x16:
            prepareOk(c, next_id++);
            break;
          case 0x17:
            c.Ok();
            break;
          case 0x19:
            closes.insert(command->substr(1, 4));
            break;
          default:
            break;
        }
      }
    });
    {
      auto db = ConnectDSN(server.Dsn());
      ASSERT_TRUE(db) << db.error().message();
      for (int round = 0; round < 2; ++round) {
        for (const char* sql : {"DO ?", "DO ? + 1"}) {
          auto r = (*db)->Query(sql, std::vector<Param>{std::int64_t(round)});
          ASSERT_TRUE(r) << r.error().message();
        }
      }
      (*db)->Close();
    }
  }  // the server's script has seen the client hang up
  // Two prepares and four executions, then both statements closed before the quit.
  EXPECT_EQ(commands, (std::vector<std::string>{"\x16", "\x17", "\x16", "\x17", "\x17", "\x17",
                                                "\x19", "\x19", "\x01"}));
  EXPECT_EQ(closes, (std::set<std::string>{"\x07\x00\x00\x00"s, "\x08\x00\x00\x00"s}));
}

TEST(StatementCache, OneReceiveServesAWholeAnswerAndHeldConnectionsSkipThePeek) {
  VX_REQUIRE_SERVER(env);
  auto db = Connect(env.Unix());
  ASSERT_TRUE(db);
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
      "SELECT i FROM n";
  {
    auto hold = db->HoldConnection();
    ASSERT_TRUE(db->Query("SELECT 1"));  // takes the idle connection: one peek, one receive
    const std::uint64_t start = ReceiveCalls();
    auto r = db->Query(rows);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->rows.size(), 200u);
    EXPECT_EQ(ReceiveCalls() - start, 1u) << "204 packets in one receive call";
    const std::uint64_t held = ReceiveCalls();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->Query("SELECT 1"));
    EXPECT_EQ(ReceiveCalls() - held, 5u) << "no liveness peek while the connection is held";
  }
  const std::uint64_t unheld = ReceiveCalls();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->Query("SELECT 1"));
  EXPECT_EQ(ReceiveCalls() - unheld, 10u) << "a peek each time it comes back from idle";
}

}  // namespace
}  // namespace database
