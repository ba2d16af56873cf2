// Every file step of keep, rollback, commit and recovery, stopped or failed in turn: for every
// step N a run in a child process stops there (or sees it fail), the next run recovers, and
// the directories must be as before the run or as after it, never in between. For recovery,
// the run is killed after its last write and the recovery is the one stopped at step N; the
// recovery after it finishes the work.
#include "vantrex/journal_steps.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tests/vantrex/journal_fixture.hpp"
#include "vantrex/run_journal.hpp"

namespace {

namespace fs = std::filesystem;
using journal_test::Dump;
using journal_test::Write;

enum class Phase { kKeep, kRollback, kCommit, kRecover };
enum class Fault { kStop, kFail };

constexpr int kStopped = 42;
constexpr int kNotReached = 43;

struct Scenario {
  const char* name;
  bool out_exists;           // else the run creates it, and keeps it once it is there
  bool models_exist = true;  // else the plan creates the model directory and keeps it
};

class JournalSteps : public journal_test::Scratch, public ::testing::WithParamInterface<Scenario> {
 protected:
  void Fill() {
    fs::remove_all(module_ + "/app");
    if (GetParam().out_exists) FillOutputDir();
    if (!GetParam().models_exist) return;
    Write(models_ + "/users.gen.go", "package models // old\n", 0644);
    Write(models_ + "/.x.go.tmp7", "the user's own\n", 0600);
  }

  // A run in a child that stops or fails at step n of phase; the exit status says whether the
  // step was reached.
  int Run(Phase phase, Fault fault, int n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      bool armed = phase == Phase::kKeep;
      int count = 0;
      vantrex::journal::SetStepHook([&](std::string_view) {
        if (!armed || ++count != n) return 0;
        if (fault == Fault::kStop) ::_exit(kStopped);
        return EIO;
      });
      auto tx = vantrex::NewRunJournal({out_, models_});
      if (!tx->Begin()) ::_exit(count >= n ? 0 : 3);
      if (!fs::exists(out_)) fs::create_directories(out_);
      // A model directory the plan could not make stops the run, as the generator does.
      if (!tx->DirsReady() || !tx->Plan(kPlanned) || !fs::is_directory(models_)) {
        (void)tx->Rollback();
        ::_exit(count >= n ? 0 : 4);
      }
      // Keep's steps end here.
      const bool keep_reached = count >= n;
      if (phase == Phase::kKeep) armed = false;
      if (GetParam().out_exists) ChangeLikeARun();
      (void)base::WriteFileAtomic(out_ + "/orders.go", "fresh orders\n", 0644);
      (void)base::WriteFileAtomic(models_ + "/users.gen.go", "fresh\n", 0640);
      (void)base::WriteFileAtomic(models_ + "/orders.gen.go", "fresh\n", 0640);
      if (phase == Phase::kRecover) ::_exit(0);  // killed after its last write
      if (phase != Phase::kKeep) armed = true;
      if (phase == Phase::kRollback) {
        (void)tx->Rollback();
      } else if (auto committed = tx->Commit(); !committed) {
        (void)tx->Rollback();
      }
      if (phase == Phase::kKeep) ::_exit(keep_reached ? 0 : kNotReached);
      ::_exit(count >= n ? 0 : kNotReached);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A recovery in a child that stops or fails at step n; the exit status says whether the
  // step was reached.
  int RecoverStopped(Fault fault, int n) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      int count = 0;
      vantrex::journal::SetStepHook([&](std::string_view) {
        if (++count != n) return 0;
        if (fault == Fault::kStop) ::_exit(kStopped);
        return EIO;
      });
      testing::internal::CaptureStderr();
      (void)vantrex::RecoverInterrupted({out_, models_});
      testing::internal::GetCapturedStderr();
      ::_exit(count >= n ? 0 : kNotReached);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The next run's recovery, then the state it leaves.
  std::string Recover() {
    testing::internal::CaptureStderr();
    auto recovered = vantrex::RecoverInterrupted({out_, models_});
    const std::string err = testing::internal::GetCapturedStderr();
    last_recovery_ = err;
    EXPECT_TRUE(recovered.has_value()) << recovered.error().message();
    return Dump(root_);
  }
  std::string last_recovery_;  // what the recovery said
};

TEST_P(JournalSteps, EveryStepStoppedOrFailedEndsAsBeforeOrAsAfter) {
  Fill();
  const std::string before = Dump(root_);
  ASSERT_EQ(Run(Phase::kCommit, Fault::kStop, 1 << 30), kNotReached);
  const std::string after = Recover();
  ASSERT_NE(after, before);
  ASSERT_EQ(after.find(vantrex::kJournalDirName), std::string::npos);
  for (const Phase phase : {Phase::kKeep, Phase::kRollback, Phase::kCommit, Phase::kRecover}) {
    for (const Fault fault : {Fault::kStop, Fault::kFail}) {
      const char* name = phase == Phase::kKeep       ? "keep"
                         : phase == Phase::kRollback ? "rollback"
                         : phase == Phase::kCommit   ? "commit"
                                                     : "recovery";
      bool committed = false;
      int n = 1;
      for (;; ++n) {
        SCOPED_TRACE(std::string(name) + (fault == Fault::kStop ? " stopped" : " failed") +
                     " at step " + std::to_string(n));
        Fill();
        int status = Run(phase, fault, n);
        if (phase == Phase::kRecover) {
          ASSERT_EQ(status, 0);
          status = RecoverStopped(fault, n);
        }
        ASSERT_TRUE(status == kStopped || status == 0 || status == kNotReached) << status;
        if (status == kNotReached) break;
        const std::string got = Recover();
        // A failed keep step fails the run, which ends as before; a stopped one leaves a
        // journal that the recovery puts back or drops.
        if (phase != Phase::kRollback && got == after && (phase == Phase::kCommit || status == 0)) {
          committed = true;
        } else {
          ASSERT_EQ(got, before) << (committed ? "put back after the commit point; " : "")
                                 << "the recovery said: " << last_recovery_;
        }
        ASSERT_LT(n, 500) << "the steps never end";
      }
      std::printf("%s %s: %d steps\n", name, fault == Fault::kStop ? "stopped" : "failed", n - 1);
      std::fflush(stdout);  // the children forked next must not inherit the line
      EXPECT_GT(n, 5) << name;
      if (phase == Phase::kCommit) {
        EXPECT_TRUE(committed) << "no step after the commit point";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dirs, JournalSteps,
                         ::testing::Values(Scenario{"BothDirectoriesThere", true},
                                           Scenario{"OutputDirectoryCreated", false},
                                           Scenario{"ModelDirectoryCreated", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
