// Every run ends its connections with the protocol's quit command, whichever way it ends, so
// the server's log shows no aborted connection of the tool.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "e2e_util.hpp"

namespace {

// How many connections of the server still work in db, as root sees them.
int connectionsIn(const std::string& db) {
  base::RunOptions opts;
  opts.stdin_data = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + db + "'";
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run({"mariadb", "--no-defaults", "-N", "-S", e2e::Env("MARIADB_SOCKET"), "-uroot"},
                     opts);
  return r && r->failure.empty() ? std::stoi(r->out) : -1;
}

TEST(QuitE2E, NoAbortedConnectionOnAnyWayOut) {
  VX_REQUIRE_MARIADB();
  if (e2e::Env("MARIADB_DIR").empty()) GTEST_SKIP() << "no server directory for its error log";
  const std::string db = "vx_quit_e2e";
  e2e::RunSQL("DROP DATABASE IF EXISTS " + db + "; CREATE DATABASE " + db + "; USE " + db +
              "; CREATE TABLE ps_a (id int NOT NULL, PRIMARY KEY (id)); "
              "CREATE TABLE `ps_café` (id int NOT NULL);");
  const std::string log_path = e2e::Env("MARIADB_DIR") + "/error.log";
  const std::size_t log_start = e2e::ReadAll(log_path).size();  // earlier runs' lines stay out
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {"success", {"-filter", "ps_a"}, 0},
      {"error record", {"-filter", "("}, 1},
      {"fatal stop of the generator", {"-filter", "ps_.*"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + db);
    const auto o = e2e::RunVantrex(c.args, dir.path(), env);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
  }
  // The server writes its warning while it ends the connection's thread, before the
  // connection leaves the process list.
  for (int i = 0; i < 100 && connectionsIn(db) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(connectionsIn(db), 0);
  const std::string log = e2e::ReadAll(log_path).substr(log_start);
  EXPECT_EQ(log.find("to db: '" + db + "'"), std::string::npos) << "aborted connections logged";
}

}  // namespace
