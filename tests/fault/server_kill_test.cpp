// The server killed at seeded points of a larger run: the run ends whole or changes nothing.
// The test has a MariaDB of its own (scripts/mariadb), killed with SIGKILL and started again
// from the same data directory before the next case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "large_run.hpp"

namespace fault {
namespace {

using namespace std::chrono_literals;

class PrivateServer {
 public:
  // Starts a server with scripts/mariadb; ok() tells whether it came up.
  PrivateServer() {
    base::RunOptions opts;
    opts.capture_stdout = true;
    opts.capture_stderr = true;
    auto r =
        base::Run({"bash", std::string(VANTREX_SOURCE_DIR) + "/scripts/mariadb", "start"}, opts);
    if (!r || !r->failure.empty()) {
      error_ = r ? r->err : r.error().message();
      return;
    }
    std::istringstream lines(r->out);
    for (std::string line; std::getline(lines, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  ~PrivateServer() {
    if (!vars_.count("MARIADB_DIR")) return;
    base::RunOptions opts;
    opts.capture_stdout = true;
    opts.capture_stderr = true;
    (void)base::Run(
        {"bash", std::string(VANTREX_SOURCE_DIR) + "/scripts/mariadb", "stop", Var("MARIADB_DIR")},
        opts);
    reap();
  }

  bool ok() const { return vars_.count("MARIADB_PORT") != 0; }
  const std::string& error() const { return error_; }
  std::string Var(const std::string& name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? "" : it->second;
  }

  bool Sql(const std::string& sql) const {
    base::RunOptions opts;
    opts.stdin_data = sql;
    opts.capture_stdout = true;
    opts.capture_stderr = true;
    auto r = base::Run({"mariadb", "--no-defaults", "-S", Var("MARIADB_SOCKET"), "-uroot"}, opts);
    return r && r->failure.empty();
  }

  // SIGKILL to the server process, by the id in its pid file; its command line is kept for
  // Restart.
  void Kill() {
    const pid_t pid = pid_t(std::stol("0" + ReadFile(Var("MARIADB_DIR") + "/mysqld.pid")));
    if (pid <= 0) return;
    const std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    if (!cmdline.empty()) {
      argv_.clear();
      std::istringstream parts(cmdline);
      for (std::string arg; std::getline(parts, arg, '\0');) argv_.push_back(arg);
    }
    ::kill(pid, SIGKILL);
    if (pid == child_) reap();
    for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(50ms);
    killed_ = true;
  }

  bool killed() const { return killed_; }

  // Starts the server again with the command line it had, and waits until it answers.
  bool Restart() {
    if (argv_.empty()) return false;
    std::vector<char*> argv;
    for (std::string& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    child_ = pid;
    killed_ = false;
    for (int i = 0; i < 150; ++i) {
      if (Sql("SELECT 1")) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

 private:
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void reap() {
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    child_ = -1;
  }

  std::map<std::string, std::string> vars_;
  std::string error_;
  std::vector<std::string> argv_;
  pid_t child_ = -1;  // the server when this object started it again
  bool killed_ = false;
};

TEST(ServerKill, ServerKilledMidRunLeavesTheRunWholeOrTheDirectoryAsItWas) {
  PrivateServer server;
  if (!server.ok()) GTEST_SKIP() << "no private MariaDB: " << server.error();
  ASSERT_TRUE(server.Sql(LargeSchemaSql()));
  const std::string dsn = LargeDsn(server.Var("MARIADB_USER"), server.Var("MARIADB_PASSWORD"),
                                   server.Var("MARIADB_PORT"));
  const Reference ref = CleanLargeRun(dsn);
  ASSERT_FALSE(HasFailure());

  std::string report;
  int stopped = 0;
  // The server matters only until the catalogue is read: most points fall there.
  std::vector<StopPoint> points = StopPoints(1204, 5, ref.seconds / 2, true);
  for (const StopPoint& at : points) {
    Workspace ws;
    FillLarge(ws);
    const Tree before = Snapshot(ws.root());
    RunSpec spec = LargeSpec(ws, dsn);
    spec.signal_after = at.delay;
    spec.signal_after_text = at.after_text;
    spec.at_time = [&] { server.Kill(); };
    const RunOutcome o = RunChild(spec);
    const std::string v = TwoStateViolation(o, before, Snapshot(ws.root()), ref.after);
    if (!v.empty()) {
      report += "server killed at " + at.Describe() + ": " + v +
                "  output ends: " + Tail(o.out + o.err, 2) + "\n";
    }
    std::printf("  server killed at %s: %s, the kill %s\n", at.Describe().c_str(),
                o.Status().c_str(),
                o.at_time_called ? "came during the run" : "came after the run");
    stopped += server.killed() && !o.Succeeded();
    if (server.killed()) {
      ASSERT_TRUE(server.Restart()) << "the server did not come back";
    }
  }
  std::printf("server kills: %zu cases, %d stopped the run, reference run %.2f s\n", points.size(),
              stopped, ref.seconds);
  EXPECT_TRUE(report.empty()) << report;
  EXPECT_GE(stopped * 2, int(points.size())) << "most kills came too late to stop a run";
}

}  // namespace
}  // namespace fault
