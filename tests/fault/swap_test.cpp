// The output directory exchanged for a symbolic link to another directory while a run works in
// it, by the running user and by another user who may rename entries of its parent: the run
// works on the directory it opened, never through the name, so the link's target stays as it
// was and the directory itself (under the name it was moved to) ends as before the run or as
// after it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "fixtures.hpp"
#include "harness.hpp"
#include "tests/e2e/e2e_util.hpp"

namespace fault {
namespace {

namespace fs = std::filesystem;

std::string LargeDsn() {
  return e2e::Env("MARIADB_USER") + ":" + e2e::Env("MARIADB_PASSWORD") +
         "@tcp(127.0.0.1:" + e2e::Env("MARIADB_PORT") + ")/" + kLargeSchema;
}

RunSpec LargeSpec(const Workspace& ws) {
  RunSpec spec;
  spec.argv = {VantrexPath()};
  spec.argv.insert(spec.argv.end(), kLargeArgs.begin(), kLargeArgs.end());
  spec.cwd = ws.module();
  spec.env = RunEnv(ws, LargeDsn());
  spec.timeout = std::chrono::seconds(60);
  return spec;
}

// Moves dir away and puts a link to target in its place, as uid (0: the running user) does it.
void Exchange(const std::string& dir, const std::string& moved, const std::string& target,
              uid_t uid) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                     ::setresuid(uid, uid, uid) != 0)) {
      ::_exit(3);
    }
    if (::rename(dir.c_str(), moved.c_str()) != 0) ::_exit(4);
    ::_exit(::symlink(target.c_str(), dir.c_str()) == 0 ? 0 : 5);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exchange failed: " << status;
}

// The tree below dir without the entries a run's journal may leave for the next run.
Tree Models(const std::string& dir) { return Snapshot(dir); }

TEST(Swap, OutputDirectoryExchangedForALinkEndsAsBeforeOrAfterAndTheTargetUntouched) {
  VX_REQUIRE_MARIADB();
  e2e::LoadFixtureOnce(kLargeSchema, LargeSchemaSql());
  // What a run leaves undisturbed, for the verdict.
  Tree before_models, after_models;
  {
    Workspace ws;
    FillModule(ws);
    before_models = Models(ws.module() + "/" + kModelDir);
    const RunOutcome o = RunChild(LargeSpec(ws));
    ASSERT_TRUE(o.Succeeded()) << o.Status() << o.err;
    after_models = Models(ws.module() + "/" + kModelDir);
  }
  const bool as_root = ::geteuid() == 0;
  int mid_run = 0, failed = 0, tries = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  for (const uid_t who : {uid_t{0}, uid_t{65534}}) {
    if (who != 0 && !as_root) continue;  // another user needs root to become one
    for (int i = 0; i < 8 && std::chrono::steady_clock::now() < deadline; ++i) {
      SCOPED_TRACE("try " + std::to_string(i) + (who == 0 ? " by the running user" : " by nobody"));
      ++tries;
      Workspace ws;
      FillModule(ws);
      const std::string parent = ws.module() + "/app/model";
      const std::string dir = ws.module() + "/" + kModelDir;
      const std::string moved = dir + ".moved";
      ws.Write("../victim/keep.go", "package victim\n", 0644);
      ws.Write("../victim/notes.txt", "mine\n", 0600);
      const std::string victim = ws.root() + "/victim";
      if (who != 0) {
        // Another user who may rename entries of the parent (and make new ones there).
        ASSERT_EQ(::chown(parent.c_str(), who, who), 0);
        fs::permissions(ws.root(), fs::perms(0755));
      }
      const Tree victim_before = Snapshot(victim);
      RunSpec spec = LargeSpec(ws);
      spec.signal_after_text = "Removed: ";
      spec.signal_after = std::chrono::microseconds(1500 * i);
      bool running = false;
      spec.at_time = [&] {
        Exchange(dir, moved, victim, who);
        running = true;
      };
      const RunOutcome o = RunChild(spec);
      ASSERT_FALSE(o.timed_out) << o.err;
      EXPECT_EQ(DiffTrees(victim_before, Snapshot(victim)), "") << "the link's target changed";
      if (!o.at_time_called) continue;  // the run ended before the exchange: nothing to judge
      ASSERT_TRUE(running);
      ASSERT_TRUE(fs::is_symlink(dir));
      const Tree got = Models(moved);
      const Tree& want = o.Succeeded() ? after_models : before_models;
      EXPECT_EQ(DiffTrees(want, got), "")
          << (o.Succeeded() ? "succeeded" : "failed") << ": " << Tail(o.err, 6);
      if (!o.Succeeded()) {
        ++failed;
        EXPECT_NE(o.err.find("is no longer the directory the run opened"), std::string::npos)
            << o.err;
      }
      ++mid_run;
    }
  }
  std::printf("swap: %d tries, %d exchanged during the run, %d of them stopped and put back\n",
              tries, mid_run, failed);
}

}  // namespace
}  // namespace fault
