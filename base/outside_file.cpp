// Bounded reads of outside files; see outside_file.hpp.
#include "base/outside_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"

namespace base {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<std::string> ReadOutsideFile(const std::string& path, std::size_t limit, Links links) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer before the type check refuses it.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  Fd file{::open(path.c_str(), flags)};
  if (file.fd < 0) {
    const int err = errno;
    if (err == ELOOP && links == Links::kRefuse) return Fail(path + " is a symbolic link");
    return Fail(PathError("open", path, err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    return Fail(path + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    // The file may grow while it is read.
    if (data.size() > limit)
      return Fail(path + " is larger than " + std::to_string(limit) + " bytes");
  }
  return data;
}

}  // namespace base
