#include "vantrex/run_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "base/fs.hpp"
#include "tests/vantrex/journal_fixture.hpp"
#include "vantrex/journal_dir.hpp"
#include "vantrex/run_layout.hpp"

namespace {

namespace fs = std::filesystem;
using journal_test::Dump;
using journal_test::Write;

class RunJournalTest : public journal_test::Scratch {
 protected:
  // The dump without the journal's own entries, and with the link counts its kept links add.
  std::string withoutJournal() {
    const std::string saved = root_ + "/saved";
    fs::rename(journal(), saved);
    const std::string dump = Dump(module_);
    fs::rename(saved, journal());
    return dump;
  }
};

TEST_F(RunJournalTest, RollbackPutsTheDirectoryBackExactly) {
  FillOutputDir();
  const std::string before = Dump(root_);
  auto tx = vantrex::NewRunJournal({out_});
  ASSERT_TRUE(tx->Begin());
  ASSERT_TRUE(tx->DirsReady());
  ASSERT_TRUE(tx->Plan(kPlanned));
  ChangeLikeARun();
  ASSERT_NE(Dump(root_), before);
  EXPECT_EQ(tx->Rollback(), "restored " + out_ + " as it was before the run\n");
  // Same files (the link counts say the kept links are gone again), and the user's own
  // temporary-looking file, which the run never made, is still there.
  EXPECT_EQ(Dump(root_), before);
  EXPECT_EQ(tx->Rollback(), "") << "a second rollback has nothing to do";
}

TEST_F(RunJournalTest, CommitKeepsTheChangesAndDropsTheJournal) {
  FillOutputDir();
  auto tx = vantrex::NewRunJournal({out_});
  ASSERT_TRUE(tx->Begin());
  EXPECT_TRUE(fs::exists(journal() + "/manifest"));
  ChangeLikeARun();
  ASSERT_TRUE(fs::remove(out_ + "/.users.go.tmp12345"));
  ASSERT_TRUE(tx->Commit());
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_EQ(fs::hard_link_count(out_ + "/old.gen.go"), 1u);
  EXPECT_TRUE(fs::exists(out_ + "/.mine.go.tmp42"));
  EXPECT_EQ(tx->Rollback(), "") << "a committed run is never put back";
}

// The output directory is swapped for a link to another directory after the run opened it and
// before the journal began: the journal keeps, creates and puts back in the directory the run
// holds, never through the link, and the directory the link leads to never changes. The model
// directory the plan makes is the one the run's later steps write through.
TEST_F(RunJournalTest, WorksInTheDirectoriesTheRunHoldsNotThroughTheirNames) {
  FillOutputDir();
  auto opened = std::make_shared<vantrex::OpenedDirs>();
  auto out = base::Dir::Open(out_);
  ASSERT_TRUE(out);
  opened->Out = *out;
  const std::string moved = root_ + "/moved";
  const std::string held_before = Dump(out_);
  fs::rename(out_, moved);
  fs::create_directory_symlink(sentinel_, out_);
  const std::string sentinel_before = Dump(sentinel_);

  auto tx = vantrex::NewRunJournal({out_, models_}, opened);
  ASSERT_TRUE(tx->Begin());
  EXPECT_TRUE(fs::exists(moved + "/" + vantrex::kJournalDirName + "/manifest"));
  ASSERT_TRUE(tx->DirsReady());
  ASSERT_TRUE(tx->Plan(kPlanned));
  ASSERT_TRUE(opened->Model) << "the model directory the plan made is held for the generator";
  EXPECT_EQ(opened->Model->path(), models_);
  EXPECT_TRUE(fs::exists(models_ + "/" + vantrex::kJournalDirName + "/manifest"));
  ASSERT_TRUE(opened->Out->WriteAtomic("users.gen.go", "fresh\n", 0640));
  ASSERT_TRUE(opened->Out->Remove("cache.go"));
  ASSERT_TRUE(opened->Model->WriteAtomic("users.gen.go", "fresh\n", 0640));
  EXPECT_EQ(Dump(sentinel_), sentinel_before);
  EXPECT_EQ(tx->Rollback(),
            "restored " + out_ + " and " + models_ + " as they were before the run\n");
  EXPECT_EQ(Dump(moved), held_before);
  EXPECT_FALSE(fs::exists(models_)) << "the model directory the run made goes again";
  EXPECT_EQ(Dump(sentinel_), sentinel_before);
}

// A killed run's journal in the output directory, which is swapped for a link after the next run
// opened it: the recovery puts back the directory the run holds, and looks at nothing through
// the link.
TEST_F(RunJournalTest, RecoveryPutsBackTheDirectoryTheRunHoldsNotWhatItsNameLeadsTo) {
  FillOutputDir();
  const std::string before = Dump(out_);
  KilledRun({out_}, [&] { ChangeLikeARun(); });
  auto opened = std::make_shared<vantrex::OpenedDirs>();
  auto out = base::Dir::Open(out_);
  ASSERT_TRUE(out);
  opened->Out = *out;
  const std::string moved = root_ + "/moved";
  fs::rename(out_, moved);
  fs::create_directory_symlink(sentinel_, out_);
  const std::string sentinel_before = Dump(sentinel_);

  auto tx = vantrex::NewRunJournal({out_}, opened);
  testing::internal::CaptureStderr();
  const auto begun = tx->Begin();
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(begun) << begun.error().message();
  EXPECT_NE(said.find(out_), std::string::npos) << said;
  EXPECT_EQ(tx->Rollback(), "restored " + out_ + " as it was before the run\n");
  EXPECT_EQ(Dump(moved), before);
  EXPECT_EQ(Dump(sentinel_), sentinel_before);
}

// Directories that the run creates go again, with what it wrote there; what was there
// before stays.
TEST_F(RunJournalTest, RollbackRemovesTheDirectoriesTheRunCreated) {
  Write(module_ + "/app/readme", "x\n", 0644);
  const std::string before = Dump(root_);
  const std::string models = module_ + "/internal/models";
  auto tx = vantrex::NewRunJournal({out_, models});
  ASSERT_TRUE(tx->Begin());
  ASSERT_TRUE(base::MakeDirAll(out_, 0755));
  ASSERT_TRUE(tx->DirsReady());
  EXPECT_TRUE(fs::exists(journal() + "/manifest"));
  // The plan makes the model directory that the generator writes into, and keeps it.
  ASSERT_TRUE(tx->Plan(kPlanned));
  EXPECT_TRUE(fs::exists(models + "/" + vantrex::kJournalDirName + "/manifest"));
  ASSERT_TRUE(base::MakeDirAll(models, 0777));
  ASSERT_TRUE(base::WriteFileAtomic(models + "/users.gen.go", "fresh\n", 0640));
  ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.go", "fresh\n", 0644));
  EXPECT_EQ(tx->Rollback(),
            "restored " + out_ + " and " + models + " as they were before the run\n");
  EXPECT_EQ(Dump(root_), before);
}

// What a killed run leaves (a journal with its manifest, changes half made) is put back by
// the next run first; a run that is still alive keeps its journal to itself.
TEST_F(RunJournalTest, NextRunPutsBackWhatAKilledRunLeft) {
  FillOutputDir();
  const std::string before = Dump(root_);
  {
    auto live = vantrex::NewRunJournal({out_});
    ASSERT_TRUE(live->Begin());
    auto concurrent = vantrex::NewRunJournal({out_});
    auto refused = concurrent->Begin();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "another run is using " + out_);
    EXPECT_EQ(live->Rollback(), "restored " + out_ + " as it was before the run\n");
  }
  KilledRun({out_}, [&] { ChangeLikeARun(); });
  ASSERT_TRUE(fs::exists(journal() + "/manifest"));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vantrex::RecoverInterrupted({out_}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "put back " + out_ + " as it was before an interrupted run\n");
  EXPECT_EQ(Dump(root_), before);

  // A keep that never finished holds nothing to undo: it just goes.
  ASSERT_EQ(::mkdir(journal().c_str(), 0700), 0);
  auto next = vantrex::NewRunJournal({out_});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(next->Begin());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(next->Commit());
  EXPECT_EQ(Dump(root_), before);
}

// A second run that starts while the first holds the directory waits for its lock and judges
// the journal only once it holds it: while the first run goes on, it is told that another run
// is using the directory and changes nothing; once the first has ended, it goes on from what
// that run left.
TEST_F(RunJournalTest, ASecondRunJudgesTheDirectoryOnceItHoldsTheLock) {
  FillOutputDir();
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t first = ::fork();
  ASSERT_GE(first, 0);
  if (first == 0) {
    auto tx = vantrex::NewRunJournal({out_});
    if (!tx->Begin() || !tx->DirsReady() || !tx->Plan(kPlanned)) ::_exit(3);
    ChangeLikeARun();
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(4);
    ::_exit(tx->Commit() ? 0 : 5);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string during = Dump(root_);
  {
    auto second = vantrex::NewRunJournal({out_});
    auto refused = second->Begin();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "another run is using " + out_);
  }
  EXPECT_EQ(Dump(root_), during);
  // The first run commits while the next one waits for the lock it holds.
  std::thread release([&] {
    const std::string lock = journal() + "/lock";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (bool waiting = false; !waiting && std::chrono::steady_clock::now() < deadline;) {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        waiting |= fs::read_symlink(fd.path(), ec).string().starts_with(lock);
      }
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    char g = 'g';
    EXPECT_EQ(::write(go[1], &g, 1), 1);
  });
  auto next = vantrex::NewRunJournal({out_});
  testing::internal::CaptureStderr();
  auto begun = next->Begin();
  const std::string said = testing::internal::GetCapturedStderr();
  release.join();
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(begun.has_value()) << begun.error().message();
  EXPECT_EQ(said, "") << "a committed run is nothing to put back";
  ASSERT_TRUE(next->Commit());
  std::ifstream fresh(out_ + "/users.gen.go");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "fresh\n");
  EXPECT_FALSE(fs::exists(journal()));
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// After a crash, what someone writes into the directory before the next run is theirs: the
// recovery removes only the files the killed run had planned (and their temporary files).
TEST_F(RunJournalTest, RecoveryKeepsFilesTheKilledRunDidNotMake) {
  FillOutputDir();
  const std::string before = Dump(root_);
  KilledRun({out_}, [&] {
    ChangeLikeARun();
    Write(out_ + "/.orders.go.tmp99", "half", 0600);
  });
  Write(out_ + "/mine.go", "package dbmodel // mine\n", 0644);
  Write(out_ + "/.mine.gen.go.tmp7", "mine too\n", 0600);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vantrex::RecoverInterrupted({out_}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "put back " + out_ + " as it was before an interrupted run\n");
  std::ifstream mine(out_ + "/mine.go");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "package dbmodel // mine\n");
  ASSERT_TRUE(fs::remove(out_ + "/mine.go"));
  ASSERT_TRUE(fs::remove(out_ + "/.mine.gen.go.tmp7"));
  EXPECT_EQ(Dump(root_), before);
}

// A killed run that had created the model directory: the next run removes it again.
TEST_F(RunJournalTest, RecoveryRemovesTheDirectoriesTheKilledRunCreated) {
  FillOutputDir();
  const std::string before = Dump(root_);
  KilledRun({out_, models_}, [&] {
    ChangeLikeARun();
    ASSERT_TRUE(base::MakeDirAll(models_, 0777));
    ASSERT_TRUE(base::WriteFileAtomic(models_ + "/users.gen.go", "fresh\n", 0640));
  });
  testing::internal::CaptureStderr();
  ASSERT_TRUE(vantrex::RecoverInterrupted({out_, models_}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Dump(root_), before);
}

// With the model directory apart, both directories have journals and one commit point: a run
// killed before it reaches it is put back in both, even by a run that only knows one of them.
TEST_F(RunJournalTest, TwoDirectoriesArePutBackTogether) {
  FillOutputDir();
  Write(models_ + "/users.gen.go", "package models // old\n", 0644);
  const std::string before = Dump(root_);
  KilledRun({out_, models_}, [&] {
    ChangeLikeARun();
    ASSERT_TRUE(base::WriteFileAtomic(models_ + "/users.gen.go", "fresh\n", 0640));
  });
  for (const std::string& only : {models_, out_}) {
    SCOPED_TRACE(only);
    if (only == out_) {
      KilledRun({out_, models_}, [&] {
        ChangeLikeARun();
        ASSERT_TRUE(base::WriteFileAtomic(models_ + "/users.gen.go", "fresh\n", 0640));
      });
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(vantrex::RecoverInterrupted({only}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("put back " + models_), std::string::npos) << err;
    EXPECT_NE(err.find("put back " + out_), std::string::npos) << err;
    EXPECT_EQ(Dump(root_), before);
  }
}

// Another user's file that the running user may replace but not link: only a copy could come
// back, so the run is refused before it changes anything.
TEST_F(RunJournalTest, AFileOnlyACopyCouldKeepIsRefusedBeforeAnyChange) {
  std::ifstream protect("/proc/sys/fs/protected_hardlinks");
  int protected_links = 0;
  protect >> protected_links;
  if (::geteuid() != 0 || protected_links != 1) {
    GTEST_SKIP() << "needs root and fs.protected_hardlinks=1";
  }
  FillOutputDir();
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(out_.c_str(), 65534, 65534), 0);  // the directory is nobody's, the files root's
  const std::string before = Dump(root_);
  EXPECT_EXIT(
      {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(9);
        auto tx = vantrex::NewRunJournal({out_});
        auto begun = tx->Begin();
        if (begun) ::_exit(10);
        std::fprintf(stderr, "%s\n", begun.error().message().c_str());
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0),
      "cannot keep the files of " + out_ + ": cannot keep " + out_ +
          "/alias.go exactly \\(link: operation not permitted\\)");
  EXPECT_EQ(Dump(root_), before);
}

TEST_F(RunJournalTest, ManifestRoundTripAndDamage) {
  vantrex::journal::Manifest m;
  m.run = std::string(32, 'a');
  m.dir_dev = 2049;
  m.dir_ino = 12;
  m.journal_ino = 13;
  m.kept_ino = 14;
  m.lock_ino = 15;
  m.members = {"/w/app", "/w/with space\nand line"};
  m.created = {{"/w/with space\nand line", 2}};
  m.others = {".a.go.tmp1"};
  m.kept = {{"a.go", 2049, 77}, {"b c\n.go", 1, 2}};
  m.dirs = {{"gen.go", 0750}};
  m.planned = {"users.go", "a b\n.gen.go"};
  const std::string text = vantrex::journal::Encode(m);
  const auto back = vantrex::journal::Decode(text);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(vantrex::journal::Encode(*back), text);
  EXPECT_EQ(back->kept[1].name, "b c\n.go");
  EXPECT_EQ(back->dirs[0].mode, 0750u);
  EXPECT_EQ(back->planned, m.planned);
  // Only the whole text reads as a manifest: every cut of it is refused.
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(vantrex::journal::Decode(text.substr(0, cut)).has_value());
  }
  EXPECT_FALSE(vantrex::journal::Decode(text + "x").has_value());
}

// The signal path, in a child process: it closes the change gate for good.
TEST_F(RunJournalTest, AbandonPutsTheActiveRunBack) {
  FillOutputDir();
  const std::string before = Dump(root_);
  EXPECT_EXIT(
      {
        auto tx = vantrex::NewRunJournal({out_});
        if (!tx->Begin() || !tx->Plan(kPlanned)) ::_exit(4);
        ChangeLikeARun();
        const vantrex::Abandoned a = vantrex::AbandonActiveRun();
        if (a.kind != vantrex::Abandoned::Kind::Restored) ::_exit(5);
        if (a.note != "restored " + out_ + " as it was before the run\n") ::_exit(6);
        if (Dump(root_) != before) ::_exit(7);
        if (vantrex::AbandonActiveRun().kind != vantrex::Abandoned::Kind::Finished) ::_exit(8);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
