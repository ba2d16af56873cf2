// Every file step of a whole run (the cleanup, the generator's writes through its sink, the
// post-processing pass and the journal) and of a -check, stopped or failed in turn through the
// run's one seam: for every step N a run in a child process stops there (or sees it fail), and
// the tree must end as before the run or as after it (as the next run's recovery leaves it),
// with nothing outside the run's directories changed. A -check never changes the real
// tree at all.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/file_steps.hpp"
#include "tests/vantrex/gencols_fixture.hpp"
#include "tests/vantrex/journal_fixture.hpp"
#include "vantrex/gen.hpp"
#include "vantrex/shadow.hpp"

namespace {

namespace fs = std::filesystem;
using journal_test::Dump;
using journal_test::Write;

class Tables : public database::migratorWithGetTables {
 public:
  base::Result<std::vector<std::string>> GetTables(database::CallSite) override {
    return std::vector<std::string>{"orders", "users", "audit"};
  }
};

// Writes its files as the real generator does: the model directory made through the sink, the
// plan, then each file to the sink's final form or through the sink's writer.
class SinkGenerator : public vantrex::ModelGenerator {
 public:
  explicit SinkGenerator(tabulen::Config config) : config_(std::move(config)) {}
  base::Status GenerateModel(const std::string& table, database::CallSite) override {
    tables_.push_back(table);
    return {};
  }
  base::Status Execute(database::CallSite) override {
    if (tables_.empty()) return {};
    tabulen::FileSink& sink = *config_.Sink;
    if (auto made = sink.MakeModelDir(config_.ModelDir); !made) return fatal(made.error());
    std::vector<std::string> paths;
    for (const auto& table : tables_) paths.push_back(config_.ModelDir + "/" + table + ".gen.go");
    sink.Plan(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string text = vantrex::cols_fixture::plainModel("T" + tables_[i]);
      if (sink.WriteFinal(paths[i], text)) continue;
      if (auto written = sink.Write(paths[i], text); !written) return fatal(written.error());
    }
    return {};
  }

 private:
  static base::Status fatal(const base::Error& e) {
    return base::Fail("generate model struct fail: " + e.message(), base::ErrorKind::kFatalStop);
  }
  tabulen::Config config_;
  std::vector<std::string> tables_;
};

constexpr int kStopped = 42;
constexpr int kNotReached = 43;

class RunSteps : public journal_test::Scratch {
 protected:
  void Fill() {
    fs::remove_all(module_);
    Write(module_ + "/go.mod", "module vantrex\n\ngo 1.22\n", 0644);
    Write(out_ + "/users.go", "package dbmodel // the user's older model\n", 0600);
    Write(out_ + "/legacy.go", "package dbmodel // a table that is gone\n", 0644);
    Write(out_ + "/notes.txt", "kept\n", 0644);
    Write(out_ + "/sub/inner.go", "package sub\n", 0644);
  }

  // A run (or a -check) in a child that stops or fails at file step n; the exit status says
  // whether the step was reached.
  int Run(bool check, bool stop, int n) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      int count = 0;
      // Files that earlier tests of this process wrote are not this run's to sync.
      (void)base::SyncWritten();
      base::steps::SetStepHook([&](std::string_view) {
        if (++count != n) return 0;
        if (stop) ::_exit(kStopped);
        return check ? ENOSPC : EIO;
      });
      if (::chdir(module_.c_str()) != 0) ::_exit(5);
      // Lines and errors are not what this test looks at.
      (void)!::freopen("/dev/null", "w", stdout);
      (void)!::freopen("/dev/null", "w", stderr);
      vantrex::GenConfig cfg;
      cfg.TableFilter = "orders|users";
      vantrex::RunSteps steps = vantrex::RealSteps(nullptr);
      steps.newGenerator = [](const tabulen::Config& config)
          -> base::Result<std::unique_ptr<vantrex::ModelGenerator>> {
        return std::make_unique<SinkGenerator>(config);
      };
      Tables tables;
      vantrex::GormGen job(&tables, vantrex::MergeConfig(cfg), std::move(steps));
      std::unique_ptr<vantrex::Shadow> shadow;
      if (check) {
        auto layout = vantrex::ResolveLayout(job.cfg());
        if (!layout) ::_exit(6);
        auto made = vantrex::Shadow::Create(*layout);
        if (!made) ::_exit(count >= n ? 0 : 7);
        shadow = std::move(*made);
        auto root = shadow->Root();
        if (!root) ::_exit(8);
        job.UseLayout(std::move(*layout));
        job.WorkBelow(std::move(*root));
      }
      (void)job.GenModels();
      shadow.reset();
      ::_exit(count >= n ? 0 : kNotReached);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // What the next run finds after its recovery.
  std::string Recovered() {
    testing::internal::CaptureStderr();
    auto recovered = vantrex::RecoverInterrupted({out_});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(recovered.has_value()) << recovered.error().message();
    return Dump(root_);
  }
};

TEST_F(RunSteps, EveryFileStepOfARunStoppedOrFailedEndsAsBeforeOrAsAfter) {
  Fill();
  const std::string before = Dump(root_);
  ASSERT_EQ(Run(false, false, 1 << 30), kNotReached);
  const std::string after = Dump(root_);
  ASSERT_NE(after, before);
  ASSERT_NE(after.find("/app/model/dbmodel/orders.go"), std::string::npos) << after;
  ASSERT_EQ(after.find(vantrex::kJournalDirName), std::string::npos);
  for (const bool stop : {true, false}) {
    int n = 1, as_after = 0;
    for (;; ++n) {
      SCOPED_TRACE(std::string(stop ? "stopped" : "failed") + " at step " + std::to_string(n));
      Fill();
      const int status = Run(false, stop, n);
      ASSERT_TRUE(status == kStopped || status == 0 || status == kNotReached) << status;
      if (status == kNotReached) break;
      // What the next run finds: a stopped run is put back or finished by its recovery; a failed
      // step past the commit point leaves a committed journal, which it drops.
      const std::string got = Recovered();
      if (got == after) {
        ++as_after;
      } else {
        ASSERT_EQ(got, before);
      }
      ASSERT_LT(n, 1000) << "the steps never end";
    }
    std::printf("run %s: %d steps, %d ended as after\n", stop ? "stopped" : "failed", n - 1,
                as_after);
    EXPECT_GT(n, 20);
  }
}

// A rerun over current models writes none of them: each is the very file it was (same inode),
// and a rerun stopped or failed at any of its fewer steps leaves the tree as it was, which is
// also how a whole one leaves it.
TEST_F(RunSteps, ARerunOverCurrentModelsWritesNoneAndEndsAsItWasAtEveryStep) {
  const auto inodes = [&] {
    std::string list;
    for (const char* name : {"orders.go", "users.go"}) {
      struct stat st {};
      if (::stat((out_ + "/" + name).c_str(), &st) == 0) list += std::to_string(st.st_ino) + " ";
    }
    return list;
  };
  Fill();
  ASSERT_EQ(Run(false, false, 1 << 30), kNotReached);
  const std::string current = Dump(root_);
  const std::string files = inodes();
  ASSERT_EQ(Run(false, false, 1 << 30), kNotReached);
  EXPECT_EQ(Dump(root_), current);
  EXPECT_EQ(inodes(), files) << "a model written again byte for byte is not the file it was";
  int steps = 0;
  for (const bool stop : {true, false}) {
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(stop ? "stopped" : "failed") + " at step " + std::to_string(n));
      Fill();
      ASSERT_EQ(Run(false, false, 1 << 30), kNotReached);
      const int status = Run(false, stop, n);
      ASSERT_TRUE(status == kStopped || status == 0 || status == kNotReached) << status;
      if (status == kNotReached) break;
      ASSERT_EQ(Recovered(), current);
      ASSERT_LT(n, 1000) << "the steps never end";
    }
    steps = n - 1;
  }
  std::printf("rerun: %d steps\n", steps);
}

// A -check works in its copy only: stopped or failed at any step (a failure there being a full
// temporary file system), the real tree is as it was.
TEST_F(RunSteps, EveryFileStepOfACheckStoppedOrFailedLeavesTheTreeAsItWas) {
  const std::string tmp = root_ + "/tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms(0700));
  const char* saved = std::getenv("TMPDIR");
  const std::string saved_tmpdir = saved ? saved : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  Fill();
  const std::string before = Dump(module_);
  for (const bool stop : {true, false}) {
    int n = 1;
    for (;; ++n) {
      SCOPED_TRACE(std::string(stop ? "stopped" : "failed") + " at step " + std::to_string(n));
      const int status = Run(true, stop, n);
      ASSERT_TRUE(status == kStopped || status == 0 || status == kNotReached) << status;
      if (status == kNotReached) break;
      ASSERT_EQ(Dump(module_), before);
      ASSERT_LT(n, 1000) << "the steps never end";
      // A stopped check's copy is left to the temporary directory's cleaning.
      fs::remove_all(tmp);
      fs::create_directories(tmp);
      fs::permissions(tmp, fs::perms(0700));
    }
    std::printf("check %s: %d steps\n", stop ? "stopped" : "failed", n - 1);
    EXPECT_GT(n, 10);
    EXPECT_TRUE(fs::is_empty(tmp));
  }
  if (saved) {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace
