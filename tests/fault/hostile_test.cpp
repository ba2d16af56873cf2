// What a file system or a server can hold against the run, each tried once: a symbolic link to
// a set-user-ID file where a model file goes, a server error full of terminal escape
// sequences, a server that streams one endless packet, a killed run followed by one whose server
// is down, a journal planted as a link, and a package path that leaves the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures.hpp"
#include "harness.hpp"
#include "tests/database/fake_server.hpp"
#include "tests/e2e/e2e_util.hpp"

namespace fault {
namespace {

using namespace std::literals;
using database::testing::FakeConn;
using database::testing::FakeServer;

RunSpec SmallSpec(const Workspace& ws, const std::string& dsn,
                  const std::vector<std::string>& extra = {}) {
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), kSmallArgs.begin(), kSmallArgs.end());
  spec.argv.insert(spec.argv.end(), extra.begin(), extra.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, dsn);
  spec.timeout = std::chrono::seconds(60);
  return spec;
}

std::string RealDsn() {
  return e2e::Env("MARIADB_USER") + ":" + e2e::Env("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + e2e::Env("MARIADB_PORT") + ")/" + kSmallSchema;
}

// A set-user-ID program outside the module, and a link to it where a model file goes.
void PlantLink(const Workspace& ws, const std::string& link_rel) {
  const std::string target = ws.root() + "/outside/tool";
  ws.Write("../outside/tool", "#!/bin/sh\necho trusted\n", 04755);
  const std::string link = ws.module() + "/" + link_rel;
  std::filesystem::create_directories(std::filesystem::path(link).parent_path());
  std::filesystem::remove(link);
  std::filesystem::create_symlink(target, link);
}

TEST(Hostile, LinkToASetUserIdFileWhereAModelGoesIsReplacedAndItsTargetUntouched) {
  VX_REQUIRE_MARIADB();
  e2e::LoadFixtureOnce(kSmallSchema, SmallSchemaSql());
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string link;  // where the model file goes
  } cases[] = {
      // The cleanup removes the link as a ".go" file; the new model is a file of its own.
      {"in the output directory", {}, std::string(kModelDir) + "/users.go"},
      // Another package: the generator writes into a directory that nothing cleans.
      {"in the generator's directory",
       {"-out", "./app/model/dbmodel", "-pkg", "models"},
       "app/model/models/users.gen.go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace clean_ws;
    FillModule(clean_ws);
    clean_ws.Write("../outside/tool", "#!/bin/sh\necho trusted\n", 04755);
    const RunOutcome clean = RunChild(SmallSpec(clean_ws, RealDsn(), c.args));
    ASSERT_TRUE(clean.Succeeded()) << clean.Status() << clean.err;
    const Tree want = Snapshot(clean_ws.root());

    Workspace ws;
    FillModule(ws);
    PlantLink(ws, c.link);
    const RunOutcome o = RunChild(SmallSpec(ws, RealDsn(), c.args));
    const Tree got = Snapshot(ws.root());
    EXPECT_TRUE(o.Succeeded()) << o.Status() << Tail(o.out + o.err, 3);
    // The model is a regular file like any other, with no bit from the link's target, and the
    // target has its bytes and its mode.
    EXPECT_EQ(DiffTrees(want, got), "");
    ASSERT_TRUE(got.count("module/" + c.link));
    EXPECT_EQ(got.at("module/" + c.link).kind, 'f');
    EXPECT_EQ(got.at("module/" + c.link).mode & 07000, 0u);
  }
}

// Logs in, answers the version query, the ping and the current database on every connection
// (a retry opens a fresh one), and hands every other statement to answer until the client
// quits. The current database is answered because its one-row read prints no trace line:
// the statements after it do, with the server's text in them.
void ServeSession(FakeConn& c, const std::function<bool(FakeConn&)>& answer) {
  c.Greet();
  if (!c.Receive()) return;
  c.Ok();
  while (auto command = c.Command()) {
    if (command->empty() || (*command)[0] == 0x01) return;  // COM_QUIT
    if (*command == "\x03SELECT VERSION()"s) {
      c.Result({"VERSION()"}, {{"10.11.6-MariaDB"}});
    } else if (*command == "\x0E"s) {
      c.Ok();
    } else if (*command == "\x03SELECT DATABASE()"s) {
      c.Result({"DATABASE()"}, {{std::string(kSmallSchema)}});
    } else if (!answer(c)) {
      return;
    }
  }
}

// The server's own text, as a compromised server could send it: clear the screen, set the
// window title, a carriage return that hides what came before, a colour of its own, and a C1
// control character.
const std::string kHostileMessage =
    "Table 'shop.users' doesn't exist\x1b[2J\x1b]0;owned\x07\r\x1b[31mFORGED\xc2\x9b"s;

TEST(Hostile, ServerErrorWithTerminalEscapesNeverReachesTheTerminalRaw) {
  FakeServer server([](FakeConn& c) {
    ServeSession(c, [](FakeConn& c) {
      c.Error(1146, "42S02", kHostileMessage);
      return true;
    });
  });
  Workspace ws;
  FillModule(ws);
  const Tree before = Snapshot(ws.root());
  const RunOutcome o = RunChild(SmallSpec(ws, server.Dsn(kSmallSchema)));
  const std::string shown = o.out + o.err;
  EXPECT_NE(shown.find("FORGED"), std::string::npos) << "the server's error is not shown:\n"
                                                     << shown;
  std::string raw_found;
  for (const std::string& raw :
       {"\x1b[2J"s, "\x1b]0;"s, "\x07"s, "\rFORGED"s, "\x1b[31mFORGED"s, "\xc2\x9b"s}) {
    if (shown.find(raw) != std::string::npos) raw_found += testing::PrintToString(raw) + " ";
  }
  EXPECT_EQ(raw_found, "") << "raw server bytes reach the terminal in:\n"
                           << testing::PrintToString(shown);
  EXPECT_FALSE(o.Succeeded()) << "a run that generated nothing because of an error";
  EXPECT_EQ(DiffTrees(before, Snapshot(ws.root())), "");
}

TEST(Hostile, EndlessPacketStopsWithAnErrorAndBoundedMemory) {
  // Continuation frames of the largest size, the last one never coming: at most 1.5 GiB per
  // connection, so that a client that takes it all still ends.
  constexpr std::size_t kFrame = 0xFFFFFF;
  constexpr int kMaxFrames = 96;
  static const std::string payload(kFrame, '\x01');
  std::atomic<long long> streamed{0};
  FakeServer server([&](FakeConn& c) {
    ServeSession(c, [&](FakeConn& c) {
      std::uint8_t seq = 1;
      for (int i = 0; i < kMaxFrames; ++i) {
        const std::string header = "\xFF\xFF\xFF"s + char(seq++);
        if (::send(c.fd(), header.data(), header.size(), MSG_NOSIGNAL) != 4) return false;
        std::size_t sent = 0;
        while (sent < payload.size()) {
          const ssize_t n =
              ::send(c.fd(), payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return false;
          sent += std::size_t(n);
          streamed += n;
        }
      }
      return false;
    });
  });
  Workspace ws;
  FillModule(ws);
  const Tree before = Snapshot(ws.root());
  const RunOutcome o = RunChild(SmallSpec(ws, server.Dsn(kSmallSchema)));
  std::printf("endless packet: %s, peak memory %ld MiB, %lld MiB streamed\n", o.Status().c_str(),
              o.maxrss_kib / 1024, streamed.load() >> 20);
  EXPECT_LT(o.maxrss_kib, 128 * 1024) << "peak memory in KiB";
  EXPECT_FALSE(o.Succeeded());
  EXPECT_EQ(DiffTrees(before, Snapshot(ws.root())), "");
  // The failed statement's trace line carries the error text after its colour code.
  const std::string shown = o.out + o.err;
  const std::size_t at = shown.find("\x1b[35;1m");
  EXPECT_TRUE(at != std::string::npos && shown.size() > at + 7 && shown[at + 7] != '\n')
      << "no error shown:\n"
      << Tail(shown, 4);
}

// A run killed after its cleanup, then a run whose server is down: the files come back before
// the second run tries to connect. And a journal planted as a link to a directory outside: the
// run refuses it, says how to discard it, and changes nothing there or outside.
TEST(Hostile, AKilledRunComesBackWithTheServerDownAndAPlantedJournalIsRefused) {
  VX_REQUIRE_MARIADB();
  e2e::LoadFixtureOnce(kSmallSchema, SmallSchemaSql());
  const std::string down = "u:p@tcp(127.0.0.1:1)/" + std::string(kSmallSchema);
  {
    Workspace ws;
    FillModule(ws);
    const Tree before = Snapshot(ws.root());
    RunSpec killed = SmallSpec(ws, RealDsn());
    killed.signal = SIGKILL;
    killed.signal_after_text = "Removed: ";
    const RunOutcome k = RunChild(killed);
    ASSERT_TRUE(k.signal_sent && !k.Succeeded()) << k.Status();
    ASSERT_NE(DiffTrees(before, Snapshot(ws.root())), "") << "the killed run changed nothing";
    const RunOutcome o = RunChild(SmallSpec(ws, down));
    EXPECT_EQ(o.Status(), "exit 1");
    const std::string dir = ws.module() + "/" + kModelDir;
    EXPECT_NE(o.err.find("put back " + dir + " as it was before an interrupted run\n"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("failed to connect to database"), std::string::npos) << o.err;
    EXPECT_EQ(DiffTrees(before, Snapshot(ws.root())), "");
  }
  {
    Workspace ws;
    FillModule(ws);
    ws.Write("../outside/a.go", "package outside\n", 0640);
    const std::string journal = ws.module() + "/" + kModelDir + "/.vantrex-journal";
    std::filesystem::create_directory_symlink(ws.root() + "/outside", journal);
    const Tree before = Snapshot(ws.root());
    const RunOutcome o = RunChild(SmallSpec(ws, RealDsn()));
    EXPECT_EQ(o.Status(), "exit 1");
    EXPECT_NE(o.err.find("refusing the journal " + journal + ": it is a symbolic link"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("rm -rf '" + journal + "'"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Removed: "), std::string::npos) << o.out;
    EXPECT_EQ(DiffTrees(before, Snapshot(ws.root())), "");
  }
}

// A package path that leaves the working directory is no Go package path: refused as a
// command-line error before anything changes, connection or files.
TEST(Hostile, APackagePathThatLeavesTheWorkingDirectoryIsRefusedBeforeAnyChange) {
  for (const std::string pkg : {"../../../../escape", "/escape", "models/../../escape", ".."}) {
    SCOPED_TRACE(pkg);
    Workspace ws;
    FillModule(ws);
    const Tree before = Snapshot(ws.root());
    const RunOutcome o =
        RunChild(SmallSpec(ws, "u:p@tcp(127.0.0.1:1)/" + std::string(kSmallSchema), {"-pkg", pkg}));
    EXPECT_EQ(o.Status(), "exit 2");
    EXPECT_TRUE(o.err.starts_with("invalid value \"" + pkg +
                                  "\" for flag -pkg: it leaves the working directory: a Go "
                                  "package path is relative and has no \"..\" element\n"))
        << o.err;
    EXPECT_EQ(o.err.find("failed to connect"), std::string::npos) << o.err;
    EXPECT_EQ(DiffTrees(before, Snapshot(ws.root())), "");
  }
  EXPECT_FALSE(std::filesystem::exists("/escape"));
}

}  // namespace
}  // namespace fault
