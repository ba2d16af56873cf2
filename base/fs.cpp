#include "base/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

#include "base/file_steps.hpp"
#include "base/strings.hpp"

namespace base {
namespace {

// Never destroyed: a signal may close the gate while the process is already exiting.
std::shared_mutex& gateMutex() {
  static auto* mu = new std::shared_mutex;
  return *mu;
}
// Set before the exclusive lock is requested, so that threads arriving meanwhile step back instead
// of delaying the closer.
std::atomic<bool> g_gate_closed{false};

// Held for the length of one change.
class GatePass {
 public:
  GatePass() {
    for (;;) {
      gateMutex().lock_shared();
      if (!g_gate_closed.load()) return;
      // Let go before sleeping, or the closer would wait for this thread forever.
      gateMutex().unlock_shared();
      // The process ends soon; this change must not happen.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
  }
  ~GatePass() { gateMutex().unlock_shared(); }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
};

// Files written and not yet synced.
std::mutex& writtenMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
// A written file: by path, or by its name in a directory held open.
struct Written {
  std::string path;
  std::shared_ptr<const Dir::Handle> dir;
  std::string name;
};
std::vector<Written>& writtenPaths() {
  static auto* paths = new std::vector<Written>;
  return *paths;
}

// 0, or the errno of the failed open or sync.
// Threads that sync a batch of files at most.
constexpr std::size_t kSyncThreads = 8;

int syncAt(int dir, const std::string& name) {
  const int fd = steps::OpenAt(dir, name.c_str(), O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  const int err = steps::Sync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

int syncPath(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return errno;
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

}  // namespace

// The calling thread must not hold a pass, since the lock waits for every pass to end. Its own
// later changes cannot use the gated functions either.
void CloseChangeGate() {
  g_gate_closed.store(true);
  gateMutex().lock();  // never released
}

// An upper-case second letter marks an acronym, which stays as it is; "No such file" becomes "no
// such file".
std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // Go writes the C library's messages with a lower-case first letter.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error(std::string(op) + " " + std::string(path) + ": " + ErrnoText(err));
}

// Elements go on a stack and ".." takes the last one off. With nothing to take off, a rooted path
// drops the ".." and a relative one keeps it: "/../b" gives "/b", but "a/../../b" gives "../b".
// Links are not looked up.
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  // A rooted b does not start afresh: "/a" and "/b" give "/a/b".
  return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string DirName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the piece so that "/x" gives "/" and not ".". A trailing slash counts as a
  // separator: "a/b/" gives "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

// Trailing slashes are ignored here, unlike in DirName: "a/b/" gives "b".
std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string RelPath(std::string_view base, std::string_view target) {
  const std::string from = CleanPath(base);
  const std::string to = CleanPath(target);
  std::vector<std::string_view> a;
  std::vector<std::string_view> b;
  for (std::string_view part : Split(from, '/')) {
    if (!part.empty()) a.push_back(part);
  }
  for (std::string_view part : Split(to, '/')) {
    if (!part.empty()) b.push_back(part);
  }
  std::size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  std::string rel;
  for (std::size_t i = common; i < a.size(); ++i) rel += rel.empty() ? ".." : "/..";
  for (std::size_t i = common; i < b.size(); ++i) {
    if (!rel.empty()) rel += "/";
    rel += b[i];
  }
  return rel.empty() ? "." : rel;
}

Result<std::string> WorkingDir() {
  std::string buf(4096, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return Fail("getwd: " + ErrnoText(errno));
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return CleanPath(path);
  auto wd = WorkingDir();
  if (!wd) return Fail(wd.error());
  return JoinPath(*wd, path);
}

namespace {

// The entries of an open directory in byte order of their names, without . and ..; closes fd.
// shown names the directory in an error.
Result<std::vector<DirEntry>> listOpenDir(int fd, const std::string& shown) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return Fail(PathError("readdirent", shown, err));
  }
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat est {};
      is_dir =
          ::fstatat(::dirfd(d), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(est.st_mode);
    }
    entries.push_back({name, is_dir});
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return Fail(PathError("readdirent", shown, err));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", dir, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? errno : ENOTDIR;
    ::close(fd);
    return Fail(PathError("readdirent", dir, err));
  }
  return listOpenDir(fd, dir);
}

namespace {

// Reads an open file to its end and closes it; shown names it in an error.
Result<std::string> readToEnd(int fd, const std::string& shown) {
  std::string data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail(PathError("read", shown, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(PathError("open", path, errno));
  return readToEnd(fd, path);
}

Result<BoundedRead> ReadRegularFileAt(int dir_fd, const std::string& name, std::size_t limit,
                                      Follow follow, const std::string& shown) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (follow == Follow::kNoLinks) flags |= O_NOFOLLOW;
  const int fd = ::openat(dir_fd, name.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return BoundedRead{};
    // With kLinks the same errno means too many links in a row, which is an error.
    if (errno == ELOOP && follow == Follow::kNoLinks) return BoundedRead{{}, "a symbolic link"};
    return Fail(PathError("open", shown, errno));
  }
  BoundedRead out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Fail(PathError("stat", shown, err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return BoundedRead{{}, "not a regular file"};
  }
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return BoundedRead{{}, too_large};
  }
  // The size may change while it is read: never more than limit + 1 bytes.
  std::string data(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    // The buffer starts one byte above the reported size, so an unchanged file reaches its end
    // without growing it. A file that reports 0 but has data grows it to 2, 4, 8 and so on, up to
    // limit + 1; filling that last byte proves it too large.
    if (got == data.size()) {
      if (data.size() > limit) break;
      data.resize(std::min(limit + 1, data.size() * 2));
    }
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(PathError("read", shown, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > limit) return BoundedRead{{}, too_large};
  data.resize(got);
  out.data = std::move(data);
  return out;
}

namespace {

Status MakeDirAllPassed(const std::string& path, mode_t mode);

// The name stays in the same directory because rename cannot cross file systems. "/a/b.txt" gives
// "/a/.b.txt.tmp" plus digits, which IsTempFileName must keep recognising.
std::string TempNameBeside(const std::string& path) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string dir = DirName(path);
  return dir + "/." + BaseName(path) + ".tmp" + std::to_string(rng() % 1000000000ULL);
}

Status WriteAllFd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error(ErrnoText(errno)));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

// Creates a fresh temporary file beside path (O_EXCL, a few names tried) with new_mode, which the
// kernel reduces by the umask as for a plain create; tmp receives its name. Errors name path.
Result<int> createTempBeside(const std::string& path, mode_t new_mode, std::string& tmp) {
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = TempNameBeside(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_mode & 0777);
    if (fd < 0 && errno != EEXIST) return Fail(PathError("open", path, errno));
  }
  if (fd < 0) return Fail(PathError("open", path, EEXIST));
  return fd;
}

}  // namespace

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t new_mode,
                       Writeback writeback) {
  GatePass pass;
  // lstat: a symbolic link in the way is replaced, never followed, and lends nothing.
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return Fail(PathError("open", path, EISDIR));
  const bool keep_mode = exists && S_ISREG(existing.st_mode);
  std::string tmp;
  auto created = createTempBeside(path, new_mode, tmp);
  if (!created) return Fail(created.error());
  int fd = *created;
  auto fail = [&](std::string_view op, int err) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  if (keep_mode && ::fchmod(fd, existing.st_mode & 0777) != 0) return fail("chmod", errno);
  if (auto w = WriteAllFd(fd, data); !w) return fail("write", errno ? errno : EIO);
  // Only a head start for the sync, which reports what goes wrong: a failure here is ignored.
  if (writeback == Writeback::kStartNow) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(PathError("rename", path, err));
  }
  std::lock_guard<std::mutex> lock(writtenMutex());
  writtenPaths().push_back(Written{path, nullptr, ""});
  return {};
}

Status WriteNewFile(const std::string& path, std::string_view data, mode_t new_mode) {
  GatePass pass;
  std::string tmp;
  auto created = createTempBeside(path, new_mode, tmp);
  if (!created) return Fail(created.error());
  int fd = *created;
  auto fail = [&](std::string_view op, int err) -> Status {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(PathError(op, path, err));
  };
  if (auto w = WriteAllFd(fd, data); !w) return fail("write", errno ? errno : EIO);
  if (::fsync(fd) != 0) return fail("sync", errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close", errno);
  // link, unlike rename, fails when the name is taken: whatever appeared there meanwhile stays.
  if (::link(tmp.c_str(), path.c_str()) != 0) return fail("link", errno);
  ::unlink(tmp.c_str());
  return {};
}

Status SyncWritten() {
  std::vector<Written> paths;
  {
    std::lock_guard<std::mutex> lock(writtenMutex());
    paths.swap(writtenPaths());
  }
  const auto by_path = [](const Written& a, const Written& b) { return a.path < b.path; };
  std::sort(paths.begin(), paths.end(), by_path);
  paths.erase(std::unique(paths.begin(), paths.end(),
                          [](const Written& a, const Written& b) { return a.path == b.path; }),
              paths.end());
  // The files go side by side: each sync mostly waits for the disk and the file system's
  // journal, which serve several at once. The first failure in path order is the one reported.
  std::vector<int> errs(paths.size(), 0);
  {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
        errs[i] = paths[i].dir ? syncAt(paths[i].dir->fd, paths[i].name)
                               : syncPath(paths[i].path, O_NOFOLLOW | O_NONBLOCK);
      }
    };
    const std::size_t threads = std::min<std::size_t>(
        {kSyncThreads, paths.size() / 16, std::thread::hardware_concurrency()});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  std::map<std::string, std::shared_ptr<const Dir::Handle>> dirs;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // A file written and then removed or renamed away needs no sync; EINVAL is a file system
    // that has nothing to sync.
    const int err = errs[i];
    if (err != 0 && err != ENOENT && err != EINVAL) {
      return Fail(PathError("sync", paths[i].path, err));
    }
    auto& dir = dirs[DirName(paths[i].path)];
    if (!dir) dir = paths[i].dir;
  }
  for (const auto& [dir, held] : dirs) {
    const int err = held ? (steps::Sync(held->fd) == 0 ? 0 : errno) : syncPath(dir, O_DIRECTORY);
    if (err != 0 && err != ENOENT && err != EINVAL) return Fail(PathError("sync", dir, err));
  }
  return {};
}

bool IsTempFileName(std::string_view name) {
  // The last ".tmp" counts, so ".a.tmp.tmp42" is judged by "42". ".tmp42" is refused, having no
  // base name before the mark.
  const std::size_t at = name.rfind(".tmp");
  if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at == 0) return false;
  const std::string_view digits = name.substr(at + 4);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status MakeDirAll(const std::string& path, mode_t mode) {
  GatePass pass;
  // The recursion runs in a helper that takes no pass, because locking a shared_mutex twice in one
  // thread is undefined.
  return MakeDirAllPassed(path, mode);
}

namespace {

Status MakeDirAllPassed(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, ENOTDIR));
  }
  const std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (auto s = MakeDirAllPassed(parent, mode); !s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Another process may have made the directory since the stat. A trailing slash leads here too:
    // for "a/b/" the parent "a/b" is made first, and mkdir then finds it. A dangling link also
    // gives EEXIST, but keeps its error.
    if (err == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", path, err));
  }
  return {};
}

}  // namespace

Status RemovePath(const std::string& path) {
  GatePass pass;
  if (::unlink(path.c_str()) == 0) return {};
  // unlink removes a link itself, not its target. On a non-empty directory it fails with EISDIR
  // and rmdir with ENOTEMPTY, which is then reported; a missing path keeps the ENOENT from unlink.
  const int unlink_err = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  const int rmdir_err = errno;
  // Like Go: report the rmdir error only when the path is a directory.
  const int err = (unlink_err == EISDIR || unlink_err == EPERM) && rmdir_err != ENOTDIR
                      ? rmdir_err
                      : unlink_err;
  return Fail(PathError("remove", path, err));
}

// ---- Dir ----

Dir::Handle::~Handle() {
  if (fd >= 0) ::close(fd);
}

Result<Dir> Dir::adopt(std::string path, int fd, const Dir* below) {
  auto handle = std::make_shared<Handle>();
  if (below != nullptr) {
    const Handle& base = *below->handle_;
    handle->actual = (base.actual.empty() ? base.path : base.actual) + path;
  }
  handle->path = std::move(path);
  handle->fd = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", handle->path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(PathError("open", handle->path, ENOTDIR));
  handle->dev = st.st_dev;
  handle->ino = st.st_ino;
  return Dir(std::move(handle));
}

namespace {

// The components of an absolute path, for a walk below another directory.
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> parts;
  const std::string clean = CleanPath(path);
  std::size_t i = 0;
  while (i < clean.size()) {
    while (i < clean.size() && clean[i] == '/') ++i;
    std::size_t j = clean.find('/', i);
    if (j == std::string::npos) j = clean.size();
    if (j > i) parts.push_back(clean.substr(i, j - i));
    i = j;
  }
  return parts;
}

}  // namespace

Result<Dir> Dir::Open(const std::string& path, const Dir* below) {
  if (below == nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return adopt(path, fd, nullptr);
  }
  int fd = ::fcntl(below->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return Fail(PathError("open", path, errno));
  for (const std::string& part : componentsOf(path)) {
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(fd);
    if (next < 0) return Fail(PathError("open", path, err == ELOOP ? ENOTDIR : err));
    fd = next;
  }
  return adopt(path, fd, below);
}

Result<Dir> Dir::MakeAll(const std::string& path, mode_t mode, bool* created, const Dir* below) {
  GatePass pass;
  if (created != nullptr) *created = false;
  if (below != nullptr) {
    int fd = ::fcntl(below->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return Fail(PathError("mkdir", path, errno));
    std::string at;
    bool made = false;
    for (const std::string& part : componentsOf(path)) {
      at += "/" + part;
      made = false;
      int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0 && errno == ENOENT) {
        if (steps::MkdirAt(fd, part.c_str(), mode) != 0 && errno != EEXIST) {
          const int err = errno;
          ::close(fd);
          return Fail(PathError("mkdir", at, err));
        }
        made = true;
        next = steps::OpenAt(fd, part.c_str(), O_DIRECTORY | O_NOFOLLOW);
      }
      const int err = errno;
      ::close(fd);
      if (next < 0) return Fail(PathError("mkdir", at, err == ELOOP ? EEXIST : err));
      fd = next;
    }
    if (created != nullptr) *created = made;
    return adopt(path, fd, below);
  }
  // The deepest directory there is, the user's (links on the way followed), then each missing
  // component made in it and opened from it.
  std::vector<std::string> missing;
  std::string at = path;
  int fd = -1;
  for (;;) {
    fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    const int err = errno;
    struct stat st {};
    if (err != ENOENT) {
      if (err == ENOTDIR || (::stat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))) {
        return Fail(PathError("mkdir", at, ENOTDIR));
      }
      return Fail(PathError("mkdir", at, err));
    }
    // A dangling link: mkdir says the name exists.
    if (::lstat(at.c_str(), &st) == 0) return Fail(PathError("mkdir", at, EEXIST));
    const std::string parent = DirName(at);
    if (parent == at) return Fail(PathError("mkdir", at, ENOENT));
    missing.push_back(BaseName(at));
    at = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const std::string next = JoinPath(at, *it);
    if (steps::MkdirAt(fd, it->c_str(), mode) != 0 && errno != EEXIST) {
      const int err = errno;
      ::close(fd);
      return Fail(PathError("mkdir", next, err));
    }
    const int child = steps::OpenAt(fd, it->c_str(), O_DIRECTORY | O_NOFOLLOW);
    const int err = errno;
    ::close(fd);
    if (child < 0) return Fail(PathError("mkdir", next, err == ELOOP ? EEXIST : err));
    fd = child;
    at = next;
  }
  if (created != nullptr) *created = !missing.empty();
  return adopt(path, fd, nullptr);
}

// A full file system is named where it is: a copy's, not the original's.
Error Dir::fail(std::string_view op, std::string_view name, int err) const {
  const bool full = err == ENOSPC || err == EDQUOT;
  const std::string& where = full && !handle_->actual.empty() ? handle_->actual : path();
  return PathError(op, where + "/" + std::string(name), err);
}

std::string Dir::Shown(std::string_view name) const { return path() + "/" + std::string(name); }

Status Dir::StillAtPath() const {
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0 || st.st_dev != dev() || st.st_ino != ino()) {
    return Fail(path() + " is no longer the directory the run opened");
  }
  return {};
}

Result<std::vector<DirEntry>> Dir::List() const {
  const int fd = steps::OpenAt(this->fd(), ".", O_DIRECTORY);
  if (fd < 0) return Fail(PathError("open", path(), errno));
  return listOpenDir(fd, path());
}

// A model file may be a link the user made: it is read where it leads, as a path would be, and
// a write replaces the link itself.
Result<std::string> Dir::Read(const std::string& name) const {
  const std::string shown = Shown(name);
  const int fd = steps::OpenAt(this->fd(), name.c_str(), 0);
  if (fd < 0) return Fail(PathError("open", shown, errno));
  return readToEnd(fd, shown);
}

std::optional<struct stat> Dir::Lstat(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

Status Dir::WriteAtomic(const std::string& name, std::string_view data, mode_t new_mode,
                        Writeback writeback) const {
  GatePass pass;
  const std::string shown = Shown(name);
  const std::optional<struct stat> existing = Lstat(name);
  if (existing && S_ISDIR(existing->st_mode)) return Fail(PathError("open", shown, EISDIR));
  const bool keep_mode = existing && S_ISREG(existing->st_mode);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = BaseName(TempNameBeside(name));
    fd = steps::CreateAt(this->fd(), tmp.c_str(), new_mode & 0777);
    if (fd < 0 && errno != EEXIST) return Fail(this->fail("open", name, errno));
  }
  if (fd < 0) return Fail(PathError("open", shown, EEXIST));
  auto fail = [&](std::string_view op, int err) -> Status {
    ::close(fd);
    ::unlinkat(this->fd(), tmp.c_str(), 0);
    return Fail(this->fail(op, name, err));
  };
  if (keep_mode && steps::Chmod(fd, existing->st_mode & 0777) != 0) return fail("chmod", errno);
  if (steps::WriteAll(fd, data) != 0) return fail("write", errno ? errno : EIO);
  if (writeback == Writeback::kStartNow) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlinkat(this->fd(), tmp.c_str(), 0);
    return Fail(this->fail("close", name, err));
  }
  if (steps::RenameAt(this->fd(), tmp.c_str(), this->fd(), name.c_str()) != 0) {
    const int err = errno;
    ::unlinkat(this->fd(), tmp.c_str(), 0);
    return Fail(this->fail("rename", name, err));
  }
  std::lock_guard<std::mutex> lock(writtenMutex());
  writtenPaths().push_back(Written{shown, handle_, name});
  return {};
}

Status Dir::Remove(const std::string& name) const {
  GatePass pass;
  if (steps::UnlinkAt(fd(), name.c_str(), 0) == 0) return {};
  const int unlink_err = errno;
  if (steps::UnlinkAt(fd(), name.c_str(), AT_REMOVEDIR) == 0) return {};
  const int rmdir_err = errno;
  const int err = (unlink_err == EISDIR || unlink_err == EPERM) && rmdir_err != ENOTDIR
                      ? rmdir_err
                      : unlink_err;
  return Fail(PathError("remove", Shown(name), err));
}

}  // namespace base
