// What the journal tests share: a scratch root holding a module with an output directory, a
// model directory beside it and a sentinel tree outside both; a dump of a tree that shows
// every entry's kind, mode, owner, link count and bytes; a run that changes the directories as
// a real one does; and a run killed in a child process, to leave its journal behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "vantrex/run_journal.hpp"

namespace journal_test {

namespace fs = std::filesystem;

// Every entry below root (links not followed), one line each, in path order.
inline std::string Dump(const std::string& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return "(missing)\n";
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    if (::lstat(path.c_str(), &st) != 0) continue;
    char head[96];
    std::snprintf(head, sizeof head, " %c %04o uid=%u links=%lu ",
                  S_ISDIR(st.st_mode)   ? 'd'
                  : S_ISREG(st.st_mode) ? 'f'
                  : S_ISLNK(st.st_mode) ? 'l'
                                        : 'o',
                  st.st_mode & 07777, st.st_uid,
                  S_ISDIR(st.st_mode) ? 0ul : static_cast<unsigned long>(st.st_nlink));
    std::string data;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      data.assign(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      data = fs::read_symlink(path).string();
    }
    lines.push_back(path.substr(root.size()) + head + data);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

inline void Write(const std::string& path, const std::string& text, mode_t mode) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class Scratch : public ::testing::Test {
 public:
  void SetUp() override {
    // Memory-backed where there is one: the step sweeps sync a few thousand times.
    std::string tmpl =
        fs::is_directory("/dev/shm") ? "/dev/shm/vx_journal.XXXXXX" : "/tmp/vx_journal.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    module_ = root_ + "/module";
    out_ = module_ + "/app/model/dbmodel";
    models_ = module_ + "/app/model/models";
    sentinel_ = root_ + "/sentinel";
    FillSentinel();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Files outside the run's directories that no journal may touch: modes, a second link, a
  // symbolic link, a model-looking file and a temporary-looking one.
  void FillSentinel() {
    Write(sentinel_ + "/a.go", "package sentinel\n", 0640);
    Write(sentinel_ + "/.a.go.tmp123", "user's own\n", 0600);
    Write(sentinel_ + "/tool", "#!/bin/sh\n", 04755);
    ASSERT_EQ(::link((sentinel_ + "/a.go").c_str(), (sentinel_ + "/b.go").c_str()), 0);
    ASSERT_EQ(::symlink("a.go", (sentinel_ + "/c.go").c_str()), 0);
    Write(module_ + "/main.go", "package main\n", 0644);
  }

  // An output directory as users have them: models of an earlier run, other files, a link,
  // an empty directory named like a leftover that the cleanup removes, a temporary-looking
  // file of the user's own.
  void FillOutputDir() {
    Write(out_ + "/users.go", "package dbmodel // users\n", 0644);
    Write(out_ + "/cache.go", "package dbmodel // cache\n", 0600);
    Write(out_ + "/old.gen.go", "package dbmodel // old\n", 0640);
    Write(out_ + "/notes.txt", "notes\n", 0444);
    Write(out_ + "/.mine.go.tmp42", "the user's own\n", 0600);
    ASSERT_EQ(::symlink("users.go", (out_ + "/alias.go").c_str()), 0);
    ASSERT_EQ(::mkdir((out_ + "/gen.go").c_str(), 0750), 0);
    ASSERT_EQ(::chmod((out_ + "/gen.go").c_str(), 0750), 0);
    Write(out_ + "/sub/keep.go", "package sub\n", 0644);
  }

  // The names the runs of these tests write (ChangeLikeARun and the step sweeps), as a run
  // plans them before its first write.
  static inline const std::vector<std::string> kPlanned = {
      "users.gen.go", "users.go", "old.gen.go", "old.go", "orders.gen.go", "orders.go"};

  // What a run does to the output directory: every kind of change it makes.
  void ChangeLikeARun() {
    for (const char* name : {"/users.go", "/cache.go", "/alias.go", "/gen.go"})
      ASSERT_TRUE(base::RemovePath(out_ + name));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/old.gen.go", "new old\n", 0640));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.gen.go", "fresh\n", 0640));
    ASSERT_TRUE(base::WriteFileAtomic(out_ + "/users.go", "renamed\n", 0644));
    Write(out_ + "/.users.go.tmp12345", "half", 0600);  // what a stopped write leaves
  }

  // A run over dirs that keeps, plans the names it writes, changes (change) and is killed
  // before it ends.
  void KilledRun(const std::vector<std::string>& dirs, const std::function<void()>& change) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto tx = vantrex::NewRunJournal(dirs);
      if (!tx->Begin()) ::_exit(3);
      if (!tx->DirsReady()) ::_exit(4);
      if (!tx->Plan(kPlanned)) ::_exit(6);
      const bool failed = ::testing::Test::HasFailure();
      change();
      ::_exit(::testing::Test::HasFailure() && !failed ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  std::string journal() const { return out_ + "/" + vantrex::kJournalDirName; }

  std::string root_, module_, out_, models_, sentinel_;
};

}  // namespace journal_test
