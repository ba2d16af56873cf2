#include "base/file_steps.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace base::steps {
namespace {

StepHook& hook() {
  static auto* h = new StepHook;  // never destroyed: a signal may roll back while exiting
  return *h;
}

// False, with errno set, when the hook fails the step.
bool pass(std::string_view step) {
  if (!hook()) return true;
  const int err = hook()(step);
  if (err == 0) return true;
  errno = err;
  return false;
}

}  // namespace

void SetStepHook(StepHook h) { hook() = std::move(h); }

int MkdirAt(int dir, const char* name, mode_t mode) {
  return pass("mkdirat") ? ::mkdirat(dir, name, mode) : -1;
}

int LinkAt(int from_dir, const char* from, int to_dir, const char* to) {
  // Flags 0: a symbolic link is linked itself, never its target.
  return pass("linkat") ? ::linkat(from_dir, from, to_dir, to, 0) : -1;
}

int RenameAt(int from_dir, const char* from, int to_dir, const char* to) {
  return pass("renameat") ? ::renameat(from_dir, from, to_dir, to) : -1;
}

int UnlinkAt(int dir, const char* name, int flags) {
  return pass("unlinkat") ? ::unlinkat(dir, name, flags) : -1;
}

int CreateAt(int dir, const char* name, mode_t mode) {
  if (!pass("openat")) return -1;
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenAt(int dir, const char* name, int flags) {
  if (!pass("open")) return -1;
  return ::openat(dir, name, O_RDONLY | O_CLOEXEC | flags);
}

int WriteAll(int fd, std::string_view data) {
  if (!pass("write")) return -1;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int Sync(int fd) {
  if (!pass("fsync")) return -1;
  // EINVAL: a file system with nothing to sync.
  return ::fsync(fd) == 0 || errno == EINVAL ? 0 : -1;
}

int Chmod(int fd, mode_t mode) { return pass("fchmod") ? ::fchmod(fd, mode) : -1; }

}  // namespace base::steps
