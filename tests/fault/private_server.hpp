// A MariaDB of one test's own (scripts/mariadb), for the tests that break connections in the
// middle of statements or kill the server: the suite's shared server stays out of their way.
//
// Should the server go away during a case all the same (a MariaDB that lost its temporary
// files to another server starting in the same directory dies with signal 11 in
// ha_maria::drop_table), that is the server's fault, not the tool's: Guarded starts it again
// and runs again what ran meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace fault {

class PrivateServer {
 public:
  PrivateServer();  // starts it; ok() says whether it came up
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  std::string Var(const std::string& name) const;  // MARIADB_PORT, MARIADB_USER, ...
  std::uint16_t port() const;
  // "user:password@tcp(127.0.0.1:port)/" + rest
  std::string Dsn(const std::string& rest) const;

  // Runs SQL as root on the server's socket.
  bool Sql(const std::string& sql) const;

  // Whether the server process still runs.
  bool Alive();
  // Whether it answers a query within a few seconds.
  bool Responds() const;
  // SIGKILL to the server, by its process id.
  void Kill();
  // Starts the server again with the command line it had, and waits until it answers.
  bool Restart();
  int restarts() const { return restarts_; }

 private:
  void reap();

  std::map<std::string, std::string> vars_;
  std::string error_;
  std::vector<std::string> argv_;  // the server's command line
  pid_t pid_ = -1;
  bool own_child_ = false;  // started again by this object, so reaped here
  int restarts_ = 0;
};

// Runs cases against a server that may go away: a case during which the server went down
// (killed by the case or fallen over by itself) is started again once it is back, so every
// verdict is about a run that had its server until the case itself stopped it.
class Guarded {
 public:
  explicit Guarded(PrivateServer& server) : server_(server) {}

  // Runs attempt until it ran with the server up all along, at most three times; returns the
  // number of times the server had to be started again meanwhile. attempt returns whether its
  // run failed: only then is the server asked whether it still answers.
  int Run(const std::function<bool()>& attempt);

  int crashes() const { return crashes_; }

 private:
  PrivateServer& server_;
  std::shared_mutex gate_;  // shared while a case runs, exclusive while the server restarts
  std::mutex restart_mu_;
  std::atomic<int> epoch_{0};
  std::atomic<int> crashes_{0};
};

}  // namespace fault

// Skips the test where no MariaDB is set up for tests at all (no shared test server either),
// and fails it where one is but a private one would not start.
#define VX_REQUIRE_PRIVATE_SERVER(server)                                \
  do {                                                                   \
    if (!(server).ok()) {                                                \
      if (std::getenv("MARIADB_SOCKET") == nullptr)                      \
        GTEST_SKIP() << "no MariaDB for tests: " << (server).error();    \
      FAIL() << "a private MariaDB did not start: " << (server).error(); \
    }                                                                    \
  } while (0)
