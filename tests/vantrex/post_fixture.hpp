// Scratch directories for the post-processing tests: a temp dir that is also the process's
// working directory for the test's duration, small file helpers, and a way to run one step
// as an unprivileged user so that permission failures happen even when the tests run as root.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace vantrex_test {

namespace fs = std::filesystem;

inline void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Entry names of a directory, sorted.
inline std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline unsigned modeOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Whether any directory from dir up to the root holds a go.mod, which would make a
// "go.mod not found" case meaningless on this machine.
inline bool goModAbove(fs::path dir) {
  for (;; dir = dir.parent_path()) {
    if (fs::exists(fs::symlink_status(dir / "go.mod"))) return true;
    if (dir == dir.parent_path()) return false;
  }
}

// Runs step in a child process with the uid and gid of "nobody" and hands back what it
// returned as text: "ok" or the error text.
inline std::string asNobody(const std::function<std::string()>& step) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer = "could not drop privileges";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      answer = step();
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

// A fresh directory under the system temp dir, made the working directory; the previous
// working directory comes back and the tree goes when the test ends.
class ScratchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    std::string templ = (fs::temp_directory_path() / "vx_post_XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = fs::canonical(templ);
    // Traversable by the unprivileged user of the permission tests.
    fs::permissions(root_, fs::perms(0755));
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // True when geteuid() allows dropping to "nobody" for permission tests.
  static bool canDropPrivileges() { return ::geteuid() == 0; }

  fs::path root_;

 private:
  fs::path previous_;
};

}  // namespace vantrex_test
