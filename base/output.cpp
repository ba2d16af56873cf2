#include "base/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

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

// Guarded by outputMutex.
std::string& hidden() {
  static auto* text = new std::string;  // never destroyed, as the mutex
  return *text;
}

void WriteShown(int fd, std::string_view text) {
  const std::string& hide = hidden();
  if (hide.empty() || text.find(hide) == std::string_view::npos) {
    WriteAll(fd, text);
    return;
  }
  std::string shown(text);
  for (std::size_t at; (at = shown.find(hide)) != std::string::npos;) shown.erase(at, hide.size());
  WriteAll(fd, shown);
}

void WriteLocked(int fd, std::string_view text) {
  std::lock_guard<std::timed_mutex> lock(outputMutex());
  WriteShown(fd, text);
}

}  // namespace

void HideInOutput(std::string text) {
  std::lock_guard<std::timed_mutex> lock(outputMutex());
  hidden() = std::move(text);
}

void WriteStdout(std::string_view text) { WriteLocked(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteLocked(STDERR_FILENO, text); }

void WriteLastToStderr(std::string_view text) {
  // Never released: the caller ends the process next. A write stuck on a reader that has
  // stopped reading holds the lock for good, so after a while the last words go out anyway.
  const bool locked = outputMutex().try_lock_for(std::chrono::seconds(2));
  if (locked) {
    WriteShown(STDERR_FILENO, text);
  } else {
    WriteAll(STDERR_FILENO, text);
  }
}

}  // namespace base
