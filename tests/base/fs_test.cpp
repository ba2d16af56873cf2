#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

TEST(Paths, CleanJoinDirBase) {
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

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_base_fs.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TempDir, AtomicWriteKeepsModeOfExistingFileAndUsesUmaskForNew) {
  const std::string path = dir_ + "/m.go";
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(base::WriteFileAtomic(path, "one", 0640).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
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
  auto mk = base::MakeDirAll(dir_ + "/f/sub", 0755);
  ASSERT_FALSE(mk.has_value());
  EXPECT_EQ(mk.error().message(), "mkdir " + dir_ + "/f: not a directory");
}

TEST_F(TempDir, ListDirIsSortedAndTellsDirectories) {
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

}  // namespace
