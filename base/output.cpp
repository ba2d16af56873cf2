#include "base/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace base {
namespace {

// One write(2) for the whole text where the kernel takes it; the loop only continues a
// partial write to a pipe.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Held for each write, so that the last words can shut out every line after them.
std::timed_mutex& outputMutex() {
  static auto* mutex = new std::timed_mutex;  // never destroyed: threads may write at exit
  return *mutex;
}

void WriteLocked(int fd, std::string_view text) {
  std::lock_guard<std::timed_mutex> lock(outputMutex());
  WriteAll(fd, text);
}

}  // namespace

void WriteStdout(std::string_view text) { WriteLocked(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteLocked(STDERR_FILENO, text); }

void WriteLastToStderr(std::string_view text) {
  // Never released: the caller ends the process next. A write stuck on a reader that has
  // stopped reading holds the lock for good, so after a while the last words go out anyway.
  (void)outputMutex().try_lock_for(std::chrono::seconds(2));
  WriteAll(STDERR_FILENO, text);
}

}  // namespace base
