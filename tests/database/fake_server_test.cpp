// The wire client against a scripted server: the retry rule, the ping's error line, frames,
// packet and result limits, and broken or hostile packets. Timeouts are in timeout_test.cpp.
#include "fake_server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "database/conn.hpp"
#include "database/dsn.hpp"
#include "database/pool.hpp"
#include "database/session.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using namespace std::literals;
using testing::CaptureFd;
using testing::FakeConn;
using testing::FakeServer;
using ::testing::MatchesRegex;

// One connect makes three attempts: the first plus two more after each early close. Each attempt
// writes one "unexpected EOF" line to stderr, so both the accepted count and the {3} in the
// pattern change with the retry rule.
TEST(FakeServer, ServerClosingBeforeGreetingIsRetriedThenBadConnection) {
  FakeServer server([](FakeConn& c) { c.Close(); });
  CaptureFd err(2);
  auto db = ConnectDSN(server.Dsn());
  const std::string diag = err.Release();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "failed to connect with dsn: driver: bad connection");
  EXPECT_EQ(server.Accepted(), 3);
  EXPECT_THAT(
      diag,
      MatchesRegex("(\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: unexpected EOF\n){3}"));
}

// The error answers the first command after login. With rejectReadOnly=true code 1290 is turned
// into a bad connection and retried up to three attempts; without the option the server's own text
// comes back.
TEST(FakeServer, RejectReadOnlyCountsAsBadConnection) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Error(1290, "HY000", "The MariaDB server is running with the --read-only option");
    c.Drain();
  });
  auto rejected = ConnectDSN(server.Dsn("?rejectReadOnly=true"));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(), "failed to connect with dsn: driver: bad connection");
  // Checked before the second connect, which reaches the same server and would add to the count.
  EXPECT_EQ(server.Accepted(), 3);
  auto plain = ConnectDSN(server.Dsn());
  ASSERT_FALSE(plain);
  EXPECT_EQ(
      plain.error().message(),
      "failed to connect with dsn: Error 1290 (HY000): The MariaDB server is running with the "
      "--read-only option");
}

TEST(FakeServer, FailedPingWritesTheErrorLine) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    // The first command after login asks for the version and must succeed, so that the error below
    // falls on the ping and not on the version read.
    c.Result({"VERSION()"}, {{"10.11.6-MariaDB"}});
    c.Command();
    c.Error(1105, "HY000", "boom");
    c.Drain();
  });
  CaptureFd out(1);
  auto db = ConnectDSN(server.Dsn());
  // Captured stdout is released before the assertions, because gtest prints its failures to stdout
  // and they would otherwise land in the capture.
  const std::string line = out.Release();
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message(), "failed to connect with dsn: Error 1105 (HY000): boom");
  EXPECT_THAT(
      line,
      MatchesRegex(
          "\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
          "\033\\[35m.*database/session\\.cpp:[0-9]+\n\033\\[0m\033\\[31m\\[error\\] "
          "\033\\[0mfailed to initialize database, got error Error 1105 \\(HY000\\): boom\n"));
}

// Runs one statement on a connection opened with small frame and packet limits, against a
// server that frames with the same size.
base::Result<QueryResult> QueryThrough(FakeServer& server, ConnLimits limits,
                                       std::string_view sql) {
  // Parse, open and query errors all come back through the one Result, so a caller tells them
  // apart by message or kind. The connection is destroyed on return; only the result outlives it.
  auto cfg = ParseDSN(server.Dsn());
  if (!cfg) return base::Fail(cfg.error());
  auto conn = Connection::Open(*cfg, limits);
  if (!conn) return base::Fail(conn.error());
  return (*conn)->Query(sql);
}

// With 8-byte frames the command is 50 bytes (the command byte, 8 of "SELECT '", 40 x and a
// quote), which is six full frames and one of 2. The first row is 31 bytes with its length byte,
// so it arrives as three full frames and one of 7. Both sides must join the pieces before reading
// them.
TEST(FakeServer, ContinuationFramesBothWays) {
  const std::string long_sql = "SELECT '" + std::string(40, 'x') + "'";
  std::string received;
  FakeServer server(
      [&](FakeConn& c) {
        c.Greet();
        c.Receive();
        c.Ok();
        // Stored before the reply is sent, so it is set by the time the query returns with its
        // rows.
        received = c.Command().value_or("");
        c.Result({"v"}, {{std::string(30, 'y')}, {"short"}});
        c.Drain();
      },
      8);
  auto r = QueryThrough(server, ConnLimits{8, kMaxReadPacket}, long_sql);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(received, "\x03" + long_sql);
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0][0], std::string(30, 'y'));
}

// Every case logs in normally and breaks only the reply to the statement. The expected kind
// separates a packet that is too large, a connection that is invalid, and one that is merely out
// of step or malformed.
TEST(FakeServer, BrokenPacketsCloseTheConnection) {
  struct Case {
    const char* name;
    std::function<void(FakeConn&)> reply;
    std::string error;
    std::string diag;  // part of the diagnostic line, or "" for none
    base::ErrorKind kind = base::ErrorKind::kBrokenConnection;
  };
  constexpr auto kInvalid = base::ErrorKind::kInvalidConnection;
  // A raw packet starts with a three-byte little-endian length and a sequence number. The command
  // carries number 0, so its reply must carry 1: the cases with 5 and 0 are one byte long and
  // wrong only in that number, and the two directions have different messages.
  const Case cases[] = {
      {"oversized", [](FakeConn& c) { c.Send(std::string(100, 'z')); },
       "packet larger than 80 bytes", "", base::ErrorKind::kTooLarge},
      {"empty packet", [](FakeConn& c) { c.SendRaw("\x00\x00\x00\x01"s); }, "invalid connection",
       "malformed packet", kInvalid},
      {"truncated",
       [](FakeConn& c) {
         // The header announces 16 bytes and only 3 follow.
         c.SendRaw(
             "\x10\x00\x00\x01"
             "abc"s);
         // The close is what ends the read; without it the client would go on waiting for the
         // other 13 bytes.
         c.Close();
       },
       "invalid connection", "unexpected EOF", kInvalid},
      {"sequence ahead", [](FakeConn& c) { c.SendRaw("\x01\x00\x00\x05\x00"s); },
       "commands out of sync. Did you run multiple statements at once?", ""},
      {"sequence behind", [](FakeConn& c) { c.SendRaw("\x01\x00\x00\x00\x00"s); },
       "commands out of sync. You can't run this command now", ""},
      {"column count 0xFF",
       [](FakeConn& c) {
         // 0xFD announces a three-byte integer but only two bytes follow, so the column count
         // cannot be read.
         c.Send("\xFD\x01\x00"s);
         c.Send("bad"s);
       },
       "malformed packet", ""},
      {"row longer than it says",
       [](FakeConn& c) {
         // One column, its definition and the EOF are all valid, so the client is already reading
         // rows when the bad one comes.
         c.Send("\x01"s);
         c.Send(
             "\x03"
             "def\0\0\0\x01v\x01v\x0C\x2D\x00\x00\x01\x00\x00\xFD\x00\x00\x27\x00\x00"s);
         c.Eof();
         // The value claims 9 bytes and the packet holds 3; the decoder must check the length
         // against what is left.
         c.Send(
             "\x09"
             "abc"s);
       },
       "malformed packet", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Ok();
      c.Command();
      k.reply(c);
      c.Drain();
    });
    CaptureFd err(2);
    // 0xFFFFFF is the protocol's largest frame, so no splitting interferes, while the read limit
    // of 80 is what the 100-byte reply exceeds.
    auto r = QueryThrough(server, ConnLimits{0xFFFFFF, 80}, "SELECT 1");
    const std::string diag = err.Release();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), k.error);
    EXPECT_EQ(r.error().kind(), k.kind);
    // kInvalidConnection has to answer to IsBrokenConnection as well, since callers use these two
    // questions and not the exact kind.
    EXPECT_TRUE(r.error().IsTooLarge() || r.error().IsBrokenConnection());
    if (k.diag.empty()) {
      EXPECT_EQ(diag, "");
    } else {
      EXPECT_THAT(
          diag,
          MatchesRegex("\\[mysql\\] [0-9/]{10} [0-9:]{8} conn\\.cpp:[0-9]+: " + k.diag + "\n"));
    }
  }
}

// The rows have no closing EOF, so only the limit can end the read. Each row is 4 bytes (a length
// and "row"), about 40000 in all against a limit of 4096.
TEST(FakeServer, EndlessRowsStopAtTheResultLimit) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Send("\x01"s);
    c.Send(
        "\x03"
        "def\0\0\0\x01v\x01v\x0C\x2D\x00\x00\x01\x00\x00\xFD\x00\x00\x27\x00\x00"s);
    c.Eof();
    for (int i = 0; i < 10000; ++i)
      c.Send(
          "\x03"
          "row"s);
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn());
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg, ConnLimits{0xFFFFFF, kMaxReadPacket, 4096});
  ASSERT_TRUE(conn) << conn.error().message();
  auto r = (*conn)->Query("SELECT v FROM endless");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "result set larger than 4096 bytes");
  // Unread rows are still on the wire, and a later statement would take them for its own reply, so
  // the connection has to be closed.
  EXPECT_TRUE((*conn)->Closed());
}

// A statement whose connection broke halfway is run once more on a fresh connection; the
// server's own errors and the client's size refusal are final at once.
TEST(FakeServer, ReadsWhoseConnectionBrokeRunOnceMore) {
  using Reply = std::function<void(FakeConn&)>;
  const Reply answer = [](FakeConn& c) { c.Result({"v"}, {{"fine"}}); };
  const Reply hang_up = [](FakeConn& c) { c.Close(); };
  // Sequence number 7 where 1 is due, which the client treats as a broken connection.
  const Reply out_of_step = [](FakeConn& c) { c.SendRaw("\x01\x00\x00\x07\x00"s); };
  const Reply missing = [](FakeConn& c) {
    c.Error(1146, "42S02", "Table 'shop.gone' doesn't exist");
  };
  const Reply huge = [](FakeConn& c) { c.Send(std::string(300, 'z')); };
  struct Case {
    const char* name;
    std::vector<Reply> replies;  // to the statement, one per connection that gets it
    std::string error;           // "" when the statement succeeds
    int connections;             // opened in all, the first one included
  };
  // The last two cases also hold a good second answer: a wrong retry would succeed and open a
  // second connection, so it fails both the error check and the count. Two hang-ups show that the
  // second failure is final.
  const Case cases[] = {
      {"hang-up, then an answer", {hang_up, answer}, "", 2},
      {"out of sequence, then an answer", {out_of_step, answer}, "", 2},
      {"hang-up twice", {hang_up, hang_up}, "invalid connection", 2},
      {"server error", {missing, answer}, "Error 1146 (42S02): Table 'shop.gone' doesn't exist", 1},
      {"too large", {huge, answer}, "result set larger than 512 bytes", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::atomic<std::size_t> served{0};
    FakeServer server([&](FakeConn& c) {
      c.Greet();
      c.Receive();
      c.Ok();
      // The session is built directly on a pool and not through ConnectDSN, so no version read or
      // ping comes first and the statement is the first command.
      EXPECT_EQ(c.Command(), "\x03SELECT v"s);
      // The counter is shared by all connections of the case, so the number picks the reply by
      // connection: 0 for the first, 1 for the retry.
      const std::size_t n = served++;
      if (n < k.replies.size()) k.replies[n](c);
      c.Drain();
    });
    auto cfg = ParseDSN(server.Dsn("?checkConnLiveness=false"));
    ASSERT_TRUE(cfg);
    auto config = std::make_shared<ClientConfig>(*cfg);
    DatabaseSession db(config, std::make_unique<Pool>(config, ConnLimits{0xFFFFFF, 0, 512}));
    CaptureFd err(2);
    CaptureFd out(1);
    auto r = db.Query("SELECT v");
    // The text is dropped unchecked; releasing it here keeps the failure messages of the
    // assertions visible.
    out.Release();
    err.Release();
    EXPECT_EQ(server.Accepted(), k.connections);
    if (k.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->rows.at(0).at(0), "fine");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), k.error);
    }
  }
}

// A login to database shop and the reads before the table list: the database, then the schema.
void serveUpToTheTableList(FakeConn& c) {
  // The script answers by position and not by statement text, so these replies must follow the
  // order in which the client asks. The caller adds the reply to the table list itself, and any
  // new read ahead of it has to be added here.
  c.Greet();
  c.Receive();
  c.Ok();
  c.ServeVersionAndPing();
  EXPECT_EQ(c.Command(), "\x03SELECT DATABASE()"s);
  c.Result({"DATABASE()"}, {{"shop"}});
  c.Command();
  c.Result({"SCHEMA_NAME"}, {{"shop"}});
}

// The session's table list, as the front end reaches it, is the catalogue read.
TEST(FakeServer, SessionTableListIsTheCatalogueRead) {
  FakeServer server([&](FakeConn& c) {
    serveUpToTheTableList(c);
    c.Command();
    c.Result({"TABLE_NAME"}, {{"orders"}, {"users"}});
    c.Drain();
  });
  // interpolateParams=true writes parameters into the statement text, so a read is one command;
  // preparing it first would put the script out of step.
  auto db = ConnectDSN(server.Dsn("?interpolateParams=true"));
  ASSERT_TRUE(db) << db.error().message();
  // Binding to this type makes the call go through it and not directly through the session.
  migratorWithGetTables& migrator = **db;
  auto tables = migrator.GetTables();
  ASSERT_TRUE(tables.has_value()) << tables.error().message();
  EXPECT_EQ(*tables, (std::vector<std::string>{"orders", "users"}));
}

// A hostile server's error text reaches the terminal escaped: in the statement trace only the
// line's own colour codes remain, while the error value keeps the server's text and code.
TEST(FakeServer, ServerErrorWithEscapeSequencesIsTracedEscaped) {
  // The text tries to set the window title, clear the screen, return to the line start and move
  // the cursor up.
  const std::string hostile = "Table 'shop.\x1b]0;owned\x07\x1b[2J' doesn't exist\r\x1b[1A";
  FakeServer server([&](FakeConn& c) {
    serveUpToTheTableList(c);
    c.Command();
    c.Error(1146, "42S02", hostile);
    c.Drain();
  });
  auto db = ConnectDSN(server.Dsn("?interpolateParams=true"));
  ASSERT_TRUE(db) << db.error().message();
  CaptureFd out(1);
  auto tables = (*db)->GetTables();
  std::string trace = out.Release();
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().message(), "Error 1146 (42S02): " + hostile);
  EXPECT_EQ(tables.error().code(), 1146);
  EXPECT_NE(trace.find("Error 1146 (42S02): Table 'shop.\\x1b]0;owned\\a\\x1b[2J' doesn't "
                       "exist\\r\\x1b[1A\n"),
            std::string::npos)
      << trace;
  // Only colour sequences, those ending in m, are removed. An unescaped \x1b[2J would stay in the
  // text and fail the loop below.
  const std::string plain = std::regex_replace(trace, std::regex("\033\\[[0-9;]*m"), "");
  ASSERT_TRUE(plain.starts_with("\r\n"));
  // The trace's leading \r\n is skipped, so any later \r fails too. The cast keeps bytes from 0x80
  // up from counting as negative where char is signed.
  for (char ch : plain.substr(2)) {
    EXPECT_TRUE(std::uint8_t(ch) >= 0x20 || ch == '\n') << "control byte " << int(ch);
  }
}

// maxAllowedPacket=0 asks the server; the client then writes at most its value minus one.
TEST(FakeServer, PacketSizeFromTheServer) {
  FakeServer server([](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    // This question is sent while the connection opens, ahead of the caller's first statement.
    EXPECT_EQ(c.Command(), "\x03SELECT @@max_allowed_packet"s);
    c.Result({"@@max_allowed_packet"}, {{"32"}});
    EXPECT_EQ(c.Command(), "\x03SELECT '" + std::string(21, 'x') + "'");
    c.Result({"v"}, {{std::string(21, 'x')}});
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn("?maxAllowedPacket=0"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  auto fits = (*conn)->Query("SELECT '" + std::string(21, 'x') + "'");  // 31 bytes with the command
  ASSERT_TRUE(fits) << fits.error().message();
  // One more x makes 32 bytes with the command byte, one over the limit of 31.
  auto too_large = (*conn)->Query("SELECT '" + std::string(22, 'x') + "'");
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(),
            "packet for query is too large. Try adjusting the `Config.MaxAllowedPacket`");
  // The statement is refused before anything is written, so client and server are still in step
  // and the connection stays usable.
  EXPECT_FALSE((*conn)->Closed());
}

// A reply starting with 0xFB asks the client for the named file. The client must still send an
// empty packet, because the server waits for one, and then read the server's closing reply; the
// second query succeeds only if both were done. The refusal holds even with allowAllFiles=true.
TEST(FakeServer, LocalInfileRequestIsRefused) {
  std::optional<std::string> answer;
  FakeServer server([&](FakeConn& c) {
    c.Greet();
    c.Receive();
    c.Ok();
    c.Command();
    c.Send("\xFB/etc/passwd"s);
    // The optional tells an empty packet from no packet at all.
    answer = c.Receive();
    c.Error(1290, "HY000", "no file");
    EXPECT_EQ(c.Command(), "\x03SELECT 2"s);
    c.Result({"v"}, {{"2"}});
    c.Drain();
  });
  auto cfg = ParseDSN(server.Dsn("?allowAllFiles=true"));
  ASSERT_TRUE(cfg);
  auto conn = Connection::Open(*cfg);
  ASSERT_TRUE(conn) << conn.error().message();
  auto r = (*conn)->Query("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t");
  ASSERT_FALSE(r);
  // The client reports its own refusal, not the server's 1290.
  EXPECT_EQ(r.error().message(),
            "LOCAL INFILE request refused: this client never sends local files");
  auto next = (*conn)->Query("SELECT 2");
  ASSERT_TRUE(next) << next.error().message();
  conn->reset();
  EXPECT_EQ(answer, "");  // an empty packet: no file content at all
}

}  // namespace
}  // namespace database
