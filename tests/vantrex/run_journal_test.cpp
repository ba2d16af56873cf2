#include "vantrex/run_journal.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "base/fs.hpp"
#include "tests/e2e/tree_dump.hpp"
#include "vantrex/journal_dir.hpp"

namespace {

namespace fs = std::filesystem;

class RunJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_journal.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    out_ = root_ + "/app/model/dbmodel";
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const std::string& path, const std::string& text, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(base::WriteFileAtomic(path, text, 0600));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // An output directory as users have them: models of an earlier run, other files, a link,
  // an empty directory named like a leftover that the cleanup removes.
  void fillOutputDir() {
    write(out_ + "/users.go", "package dbmodel // users\n", 0644);
    write(out_ + "/cache.go", "package dbmodel // cache\n", 0600);
    write(out_ + "/old.gen.go", "package dbmodel // old\n", 0640);
    write(out_ + "/notes.txt", "notes\n", 0444);
    ASSERT_EQ(::symlink("users.go", (out_ + "/alias.go").c_str()), 0);
    ASSERT_EQ(::mkdir((out_ + "/gen.go").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((out_ + "/gen.go").c_str(), 0750), 0);
    ASSERT_EQ(::mkdir((out_ + "/sub").c_str(), 0755), 0);
    write(out_ + "/sub/keep.go", "package sub\n", 0644);
  }

  // What a run does to the directory: every kind of change it makes.
  void changeLikeARun() {
    for (const char* name : {"/users.go", "/cache.go", "/alias.go", "/gen.go"})
      ASSERT_TRUE(base::RemovePath(out_ + name));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/old.gen.go", "new old\n", 0640));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.gen.go", "fresh\n", 0640));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.go", "renamed\n", 0644));
    write(out_ + "/.users.go.tmp12345", "half", 0600);  // what a stopped write leaves
  }

  // The dump without the journal's own entries.
  static std::string withoutJournal(const std::string& dump) {
    std::string out;
    std::size_t start = 0;
    while (start < dump.size()) {
      std::size_t end = dump.find("\n/", start);
      end = end == std::string::npos ? dump.size() : end + 1;
      const std::string entry = dump.substr(start, end - start);
      if (entry.find(vantrex::kJournalDirName) == std::string::npos) out += entry;
      start = end;
    }
    return out;
  }

  std::string root_;
  std::string out_;
};

TEST_F(RunJournalTest, RollbackPutsTheDirectoryBackExactly) {
  fillOutputDir();
  const std::string before = tree_dump::Dump(root_);
  auto tx = vantrex::NewRunJournal({out_});
  ASSERT_TRUE(tx->Begin());
  ASSERT_TRUE(tx->DirsReady());
  changeLikeARun();
  ASSERT_NE(tree_dump::Dump(root_), before);
  EXPECT_EQ(tx->Rollback(), "restored " + out_ + " as it was before the run\n");
  EXPECT_EQ(tree_dump::Dump(root_), before);
  EXPECT_EQ(tx->Rollback(), "") << "a second rollback has nothing to do";
}

TEST_F(RunJournalTest, CommitKeepsTheChangesAndDropsTheJournal) {
  fillOutputDir();
  auto tx = vantrex::NewRunJournal({out_});
  ASSERT_TRUE(tx->Begin());
  EXPECT_TRUE(fs::exists(out_ + "/" + vantrex::kJournalDirName + "/manifest"));
  changeLikeARun();
  ASSERT_TRUE(fs::remove(out_ + "/.users.go.tmp12345"));
  const std::string changed = withoutJournal(tree_dump::Dump(root_));
  ASSERT_TRUE(tx->Commit());
  EXPECT_EQ(tree_dump::Dump(root_), changed);
  EXPECT_FALSE(fs::exists(out_ + "/" + vantrex::kJournalDirName));
  EXPECT_EQ(tx->Rollback(), "") << "a committed run is never put back";
}

// Directories that the run creates go again, with what it wrote there; what was there
// before stays.
TEST_F(RunJournalTest, RollbackRemovesTheDirectoriesTheRunCreated) {
  write(root_ + "/app/readme", "x\n", 0644);
  const std::string before = tree_dump::Dump(root_);
  const std::string models = root_ + "/internal/models";
  auto tx = vantrex::NewRunJournal({out_, models});
  ASSERT_TRUE(tx->Begin());
  ASSERT_TRUE(base::MakeDirAll(out_, 0755));
  ASSERT_TRUE(tx->DirsReady());
  EXPECT_TRUE(fs::exists(out_ + "/" + vantrex::kJournalDirName + "/manifest"));
  ASSERT_TRUE(base::MakeDirAll(models, 0777));
  ASSERT_TRUE(base::WriteFileAtomic(models + "/users.gen.go", "fresh\n", 0640));
  ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.go", "fresh\n", 0644));
  EXPECT_EQ(tx->Rollback(),
            "restored " + out_ + " and " + models + " as they were before the run\n");
  EXPECT_EQ(tree_dump::Dump(root_), before);
}

// What a killed run leaves (a journal with its manifest, changes half made) is put back by
// the next run first; a journal without a manifest is a keep that never finished.
TEST_F(RunJournalTest, NextRunPutsBackWhatAKilledRunLeft) {
  fillOutputDir();
  const std::string before = tree_dump::Dump(root_);
  vantrex::journal::Manifest kept;
  int lock = -1;
  ASSERT_TRUE(vantrex::journal::Keep(out_, {}, kept, lock).value());
  changeLikeARun();
  // While the run that made the journal is alive, the next run leaves it alone.
  auto concurrent = vantrex::NewRunJournal({out_});
  auto refused = concurrent->Begin();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "another run is using " + out_);
  ::close(lock);  // the run was killed

  auto next = vantrex::NewRunJournal({out_});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(next->Begin());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "put back " + out_ + " as it was before an interrupted run\n");
  ASSERT_TRUE(next->Commit());
  EXPECT_EQ(tree_dump::Dump(root_), before);

  ASSERT_EQ(::mkdir((out_ + "/" + vantrex::kJournalDirName).c_str(), 0700), 0);
  auto third = vantrex::NewRunJournal({out_});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(third->Begin());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(third->Commit());
  EXPECT_EQ(tree_dump::Dump(root_), before);
}

// A killed run that had created the model directory: the next run removes it again, but a
// created path in the manifest that is not on the way to this run's directories is left alone.
TEST_F(RunJournalTest, RecoveryRemovesOnlyCreatedDirectoriesOnTheRunsWay) {
  fillOutputDir();
  const std::string models = root_ + "/gen/models";
  write(root_ + "/elsewhere/x.go", "package x\n", 0644);
  const std::string before = tree_dump::Dump(root_);
  vantrex::journal::Manifest kept;
  int lock = -1;
  ASSERT_TRUE(
      vantrex::journal::Keep(out_, {root_ + "/gen", root_ + "/elsewhere"}, kept, lock).value());
  ::close(lock);
  ASSERT_TRUE(base::MakeDirAll(models, 0777));
  ASSERT_TRUE(base::WriteFileAtomic(models + "/users.gen.go", "fresh\n", 0640));
  auto next = vantrex::NewRunJournal({out_, models});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(next->Begin());
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(root_ + "/gen"));
  EXPECT_EQ(next->Rollback(),
            "restored " + out_ + " and " + models + " as they were before the run\n");
  EXPECT_EQ(tree_dump::Dump(root_), before);
}

TEST_F(RunJournalTest, ManifestRoundTripAndDamage) {
  const vantrex::journal::Manifest m{{"/w/app", "/w/with space\nand line"},
                                     {{"a.go", 2049, 77}, {"b c\n.go", 1, 2}},
                                     {{"gen.go", 0750}}};
  const auto back = vantrex::journal::Decode(vantrex::journal::Encode(m));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->created, m.created);
  ASSERT_EQ(back->kept.size(), 2u);
  EXPECT_EQ(back->kept[1].name, "b c\n.go");
  EXPECT_EQ(back->kept[0].ino, 77u);
  ASSERT_EQ(back->dirs.size(), 1u);
  EXPECT_EQ(back->dirs[0].mode, 0750u);
  const std::string text = vantrex::journal::Encode(m);
  // Only a text that ends after a whole record reads as a manifest; names may hold line feeds.
  std::set<std::size_t> ends;
  vantrex::journal::Manifest part;
  ends.insert(vantrex::journal::Encode(part).size());
  for (const auto& c : m.created)
    part.created.push_back(c), ends.insert(vantrex::journal::Encode(part).size());
  for (const auto& k : m.kept)
    part.kept.push_back(k), ends.insert(vantrex::journal::Encode(part).size());
  for (const auto& d : m.dirs)
    part.dirs.push_back(d), ends.insert(vantrex::journal::Encode(part).size());
  ASSERT_EQ(*ends.rbegin(), text.size());
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(vantrex::journal::Decode(text.substr(0, cut)).has_value(), ends.contains(cut));
  }
  EXPECT_FALSE(vantrex::journal::Decode("vantrex journal 1\nkept x y 1 a\n").has_value());
  EXPECT_FALSE(vantrex::journal::Decode("vantrex journal 1\ncreated 99 /short\n").has_value());
}

// The signal path, in a child process: it closes the change gate for good.
TEST_F(RunJournalTest, AbandonPutsTheActiveRunBack) {
  fillOutputDir();
  const std::string before = tree_dump::Dump(root_);
  EXPECT_EXIT(
      {
        auto tx = vantrex::NewRunJournal({out_});
        if (!tx->Begin()) ::_exit(4);
        changeLikeARun();
        const vantrex::Abandoned a = vantrex::AbandonActiveRun();
        if (a.kind != vantrex::Abandoned::Kind::Restored) ::_exit(5);
        if (a.note != "restored " + out_ + " as it was before the run\n") ::_exit(6);
        if (tree_dump::Dump(root_) != before) ::_exit(7);
        if (vantrex::AbandonActiveRun().kind != vantrex::Abandoned::Kind::Finished) ::_exit(8);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
