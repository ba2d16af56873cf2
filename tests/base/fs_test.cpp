#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

TEST(Paths, CleanJoinDirBase) {
  // A relative path keeps a ".." that has nothing left to cancel, while a rooted one drops it: in
  // "a/../../b" the first ".." takes away "a" and the second stays, giving "../b", but "/../x"
  // becomes "/x".
  const struct {
    const char* in;
    const char* clean;
  } cases[] = {
      {"", "."},
      {"./app/model/dbmodel", "app/model/dbmodel"},
      {"a//b/", "a/b"},
      {"/../x", "/x"},
      {"a/../../b", "../b"},
      {"/", "/"},
      {"./gen/dbmodel/", "gen/dbmodel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(base::CleanPath(c.in), c.clean);
  }
  EXPECT_EQ(base::JoinPath("/w", "./srv//models"), "/w/srv/models");
  EXPECT_EQ(base::DirName("/w/app/model/dbmodel"), "/w/app/model");
  EXPECT_EQ(base::BaseName("internal/models/"), "models");
}

TEST(Paths, RelPath) {
  const struct {
    const char* base;
    const char* target;
    const char* rel;
  } cases[] = {
      {"/m", "/m", "."},
      {"/m", "/m/internal/model", "internal/model"},
      {"/m/internal/pkg", "/m/internal/model/dbmodel", "../model/dbmodel"},
      {"/m/a/b", "/m", "../.."},
      {"/m/", "/x//y/", "../x/y"},
      {"/", "/m", "m"},
      {"/m", "/", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " " + c.target);
    EXPECT_EQ(base::RelPath(c.base, c.target), c.rel);
  }
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/vx_base_fs.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempDir, AtomicWriteKeepsModeOfExistingFileAndUsesUmaskForNew) {
  const std::string path = dir_ + "/m.go";
  // Pins the umask so that the expected mode does not depend on the caller's: 0640 & ~022 is still
  // 0640, whereas a umask of 077 would leave 0600.
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(base::WriteFileAtomic(path, "one", 0640).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // 0600 differs from both the 0640 of the first write and the 0644 asked for next, so finding it
  // again afterwards shows that it came from the existing file.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(base::WriteFileAtomic(path, "two", 0644).has_value());
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::umask(old_mask);
  EXPECT_EQ(*base::ReadFile(path), "two");
  auto entries = base::ListDir(dir_);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u) << "temporary file left behind";
}

TEST_F(TempDir, ErrorsReadLikeGo) {
  auto missing = base::ReadFile(dir_ + "/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/nope: no such file or directory");
  ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/f", "x", 0644).has_value());
  auto listing = base::ListDir(dir_ + "/f");
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().message(), "readdirent " + dir_ + "/f: not a directory");
  // The error names the path element that is in the way, "/f", and not the full path that was
  // asked for.
  auto mk = base::MakeDirAll(dir_ + "/f/sub", 0755);
  ASSERT_FALSE(mk.has_value());
  EXPECT_EQ(mk.error().message(), "mkdir " + dir_ + "/f: not a directory");
}

TEST_F(TempDir, ListDirIsSortedAndTellsDirectories) {
  // Written in reverse order, so the sorted listing can't come from the order of creation. The
  // directory below is called "c.go" so that is_dir can't be told from the name.
  for (const char* name : {"b.txt", "a.go"})
    ASSERT_TRUE(base::WriteFileAtomic(dir_ + "/" + name, "", 0644));
  ASSERT_TRUE(base::MakeDirAll(dir_ + "/c.go/x", 0755).has_value());
  auto entries = base::ListDir(dir_);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0].name, "a.go");
  EXPECT_EQ((*entries)[1].name, "b.txt");
  EXPECT_EQ((*entries)[2].name, "c.go");
  EXPECT_FALSE((*entries)[0].is_dir);
  EXPECT_TRUE((*entries)[2].is_dir);
}

// Whatever is in the way of a written file, the result is a regular file of the written bytes
// with plain permission bits, and nothing that the old entry pointed to changes.
TEST_F(TempDir, AtomicWriteReplacesWhatIsInTheWayAndNeverCarriesSpecialBits) {
  const std::string target = dir_ + "/target";
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // puts something at the path
    mode_t want_mode;
  };
  const Case cases[] = {
      {"symlink to a set-user-ID file",
       [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); }, 0640},
      {"dangling symlink",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((dir_ + "/nowhere").c_str(), p.c_str()), 0);
       },
       0640},
      {"symlink to a directory",
       [&](const std::string& p) { ASSERT_EQ(::symlink(dir_.c_str(), p.c_str()), 0); }, 0640},
      {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, 0640},
      {"set-user-ID, set-group-ID and sticky regular file",
       [](const std::string& p) {
         ASSERT_TRUE(base::WriteFileAtomic(p, "old", 0600));
         // 07750 & 0777 is 0750: the existing file's permission bits win over the 0640 asked for
         // below, and the three special bits are dropped. Links and the FIFO hand on no mode, so
         // those cases expect 0640.
         ASSERT_EQ(::chmod(p.c_str(), 07750), 0);
       },
       0750},
  };
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(target);
    ASSERT_TRUE(base::WriteFileAtomic(target, "secret", 0600));
    // The set-user-ID bit is set with chmod because a written file carries plain permission bits
    // only.
    ASSERT_EQ(::chmod(target.c_str(), 04755), 0);
    const std::string path = dir_ + "/m.gen.go";
    // symlink and mkfifo fail when the name is taken, so the file left by the round before has to
    // go first.
    std::filesystem::remove(path);
    c.make(path);
    ASSERT_TRUE(base::WriteFileAtomic(path, "new", 0640).has_value());
    struct stat st {};
    // lstat and not stat: a link still in place would be followed, and its regular target would
    // pass the check.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.want_mode);
    EXPECT_EQ(*base::ReadFile(path), "new");
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u) << "the link's target keeps its mode";
    EXPECT_EQ(*base::ReadFile(target), "secret") << "the link's target is never written";
    const auto entries = base::ListDir(dir_);
    ASSERT_TRUE(entries.has_value());
    for (const auto& e : *entries) EXPECT_FALSE(base::IsTempFileName(e.name)) << e.name;
  }
  ::umask(old_mask);
}

// A batch large enough to be synced side by side: files removed since are no failure, and of
// two that can't be opened any more the first in path order is the one reported.
TEST_F(TempDir, BatchSyncReportsTheFirstFailureInPathOrder) {
  ASSERT_TRUE(base::SyncWritten().has_value());  // what earlier tests wrote
  for (const char* sub : {"a", "m", "z"}) {
    std::filesystem::create_directories(dir_ + "/" + sub);
    for (int i = 0; i < 100; ++i) {
      const std::string path = dir_ + "/" + sub + "/f" + std::to_string(i) + ".go";
      ASSERT_TRUE(base::WriteFileAtomic(path, "x", 0644).has_value());
    }
  }
  // The path now gives "no such file", which counts as removed and must not show up in the result.
  std::filesystem::remove(dir_ + "/a/f7.go");
  // A directory that became a file: its files' paths no longer lead anywhere.
  for (const char* sub : {"z", "m"}) {
    // With the directory merely gone, its files would count as removed. A regular file in its
    // place turns the error into "not a directory", which is a failure.
    std::filesystem::remove_all(dir_ + "/" + sub);
    std::ofstream(dir_ + "/" + sub) << "not a directory";
  }
  const base::Status synced = base::SyncWritten();
  ASSERT_FALSE(synced.has_value());
  // "m" sorts before "z", although "z" was broken first, and "f0.go" sorts before "f1.go" and
  // "f10.go".
  EXPECT_EQ(synced.error().message(), "sync " + dir_ + "/m/f0.go: not a directory");
  EXPECT_TRUE(base::SyncWritten().has_value()) << "the batch is taken once";
}

TEST(TempFileNames, OnlyTheAtomicWritesOwn) {
  EXPECT_TRUE(base::IsTempFileName(".users.gen.go.tmp123456"));
  EXPECT_TRUE(base::IsTempFileName(".x.tmp0"));
  // Each name misses one part of the pattern: ".tmp123" has no name between the dot and ".tmp",
  // ".x.tmp" has no digits, ".x.tmp12a" ends in a letter and "x.tmp12" lacks the leading dot.
  for (const char* name : {"users.go", ".tmp123", ".x.tmp", ".x.tmp12a", "x.tmp12", ".x.tmpl"})
    EXPECT_FALSE(base::IsTempFileName(name)) << name;
}

}  // namespace
