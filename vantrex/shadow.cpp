// The mirror is what the run can tell apart, and no more: every entry of the run's directories
// by name and kind (the listing decides what the cleanup removes and renames), the bytes and
// modes of the ".go" files and of go.mod (the only files the run reads there), the targets of
// symbolic links, and the modes of the directories themselves (an unwritable directory fails
// the shadow's run as it fails a real one). Other files are empty stand-ins of the same mode; a
// directory of a ".go" name gets one stand-in inside when the real one is not empty, so that
// removing it fails as it would.
#include "vantrex/shadow.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gen.hpp"
#include "vantrex/gencols.hpp"
#include "vantrex/run_journal.hpp"

namespace vantrex {
namespace {

// The root of the shadow that exists, for a stop signal. Never destroyed: a signal may come
// while the process exits.
std::mutex& activeMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::string* activeRoot() {
  static auto* root = new std::string;
  return root;
}

bool isWithin(const std::string& path, const std::string& dir) {
  return path == dir || (path.starts_with(dir) && (dir == "/" || path[dir.size()] == '/'));
}

base::Status errnoFail(std::string_view op, const std::string& path) {
  return base::Fail(base::PathError(op, path, errno));
}

base::Status writeCopy(const std::string& path, std::string_view bytes, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errnoFail("open", path);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return errnoFail("write", path);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fchmod(fd, mode & 07777) != 0 || ::close(fd) != 0) return errnoFail("chmod", path);
  return {};
}

// Copies one entry of a mirrored directory to twin.
base::Status mirrorEntry(const std::string& real, const std::string& twin, bool with_bytes) {
  struct stat st {};
  if (::lstat(real.c_str(), &st) != 0) return errnoFail("lstat", real);
  if (S_ISLNK(st.st_mode)) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(real.c_str(), target.data(), target.size());
    if (n < 0) return errnoFail("readlink", real);
    target.resize(static_cast<std::size_t>(n));
    if (::symlink(target.c_str(), twin.c_str()) != 0) return errnoFail("symlink", twin);
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    // Only a directory of a ".go" name is something the run may remove (a leftover's name);
    // every other one is only a name in the listing, or a way to the model directory.
    if (!twin.ends_with(".go")) {
      if (::mkdir(twin.c_str(), 0755) != 0) return errnoFail("mkdir", twin);
      return {};
    }
    if (::mkdir(twin.c_str(), 0700) != 0) return errnoFail("mkdir", twin);
    auto inside = base::ListDir(real);
    if (!inside) return base::Fail(inside.error());
    if (!inside->empty()) {
      if (auto s = writeCopy(twin + "/.stand-in", "", 0644); !s) return s;
    }
    if (::chmod(twin.c_str(), st.st_mode & 07777) != 0) return errnoFail("chmod", twin);
    return {};
  }
  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifo(twin.c_str(), st.st_mode & 07777) != 0) return errnoFail("mkfifo", twin);
    return {};
  }
  std::string bytes;
  if (S_ISREG(st.st_mode) && with_bytes) {
    auto read = base::ReadFile(real);
    if (!read) return base::Fail(read.error());
    bytes = std::move(*read);
  }
  return writeCopy(twin, bytes, st.st_mode);
}

// The deepest existing directories on the way to path get their twins (with their modes once
// mirrored); an entry in the way that is no directory is mirrored as it is, and ends the way.
base::Status mirrorWay(const std::string& root, const std::string& path) {
  std::string at;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    at = path.substr(0, i);
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return {};  // the run creates the rest
    struct stat twin_st {};
    if (::lstat((root + at).c_str(), &twin_st) == 0) continue;
    if (!S_ISDIR(st.st_mode)) return mirrorEntry(at, root + at, false);
    if (::mkdir((root + at).c_str(), 0755) != 0) return errnoFail("mkdir", root + at);
  }
  return {};
}

base::Status mirrorDir(const std::string& root, const std::string& dir) {
  if (auto s = mirrorWay(root, dir); !s) return s;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  struct stat journal {};
  if (::lstat((dir + "/" + kJournalDirName).c_str(), &journal) == 0) {
    // A live run's journal is its own: the directory is in use, not left behind.
    if (journal::HeldByAnotherRun(dir)) return base::Fail(journal::AnotherRunMessage(dir));
    if (::lstat((dir + "/" + kJournalDirName).c_str(), &journal) == 0) {
      return base::Fail("an interrupted run left its journal in " + dir +
                        ": run vantrex without -check there first, which puts it back");
    }
  }
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    const std::string twin = root + dir + "/" + entry.name;
    struct stat seen {};
    if (::lstat(twin.c_str(), &seen) == 0) continue;  // the other directory's, or go.mod
    const bool bytes = entry.name.ends_with(".go") || entry.name == "go.mod";
    if (auto s = mirrorEntry(dir + "/" + entry.name, twin, bytes); !s) return s;
  }
  // Last: a directory the run may not write to may not take the mirror either.
  if (::chmod((root + dir).c_str(), st.st_mode & 07777) != 0) return errnoFail("chmod", root + dir);
  return {};
}

// The go.mod the descriptor step reads, mirrored.
base::Status mirrorGoMod(const std::string& root, const std::string& gomod) {
  if (auto s = mirrorWay(root, base::DirName(gomod)); !s) return s;
  struct stat twin {};
  if (::lstat((root + gomod).c_str(), &twin) == 0) return {};
  return mirrorEntry(gomod, root + gomod, true);
}

bool hasGoModAbove(const std::string& dir) { return findGoMod(dir).has_value(); }

// A temporary directory that is no part of what the run works on; where the real tree has no
// go.mod, also one with none above it, so that the shadow's run finds none either.
base::Result<std::string> shadowBase(const std::string& work_dir,
                                     const std::vector<std::string>& dirs, bool need_no_gomod) {
  std::vector<std::string> candidates;
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') candidates.push_back(tmp);
  for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm"}) candidates.push_back(dir);
  for (const std::string& candidate : candidates) {
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved) == nullptr) continue;
    const std::string base = resolved;
    bool usable = !isWithin(base, work_dir) && !(need_no_gomod && hasGoModAbove(base));
    for (const std::string& dir : dirs) usable &= !isWithin(base, dir);
    if (usable) return base;
  }
  return base::Fail("no temporary directory outside " + work_dir + " for the check");
}

int makeWritable(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D) (void)::chmod(path, (st->st_mode & 07777) | S_IRWXU);
  return 0;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP || type == FTW_D || type == FTW_DNR)
    (void)::rmdir(path);
  else
    (void)::unlink(path);
  return 0;
}

void removeTree(const std::string& root) {
  if (root.empty()) return;
  (void)::nftw(root.c_str(), makeWritable, 16, FTW_PHYS);
  (void)::nftw(root.c_str(), removeEntry, 16, FTW_PHYS | FTW_DEPTH);
}

}  // namespace

base::Result<std::unique_ptr<Shadow>> Shadow::Create(const RunLayout& layout) {
  const std::string& work_dir = layout.WorkDir;
  std::unique_ptr<Shadow> shadow(new Shadow);
  shadow->work_dir_ = work_dir;
  shadow->dirs_ = layout.Dirs;
  auto base_dir = shadowBase(work_dir, shadow->dirs_, !layout.GoMod.has_value());
  if (!base_dir) return base::Fail(base_dir.error());
  std::string tmpl = *base_dir + "/vantrex-check.XXXXXX";
  {
    std::lock_guard<std::mutex> lock(activeMutex());
    if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(errnoFail("mkdtemp", tmpl).error());
    shadow->root_ = tmpl;
    *activeRoot() = tmpl;
  }
  // The go.mod first: it may lie in one of the directories, whose mirror then keeps it.
  // The model directory's go.mod is the toolchain's, which the import fix-up asks.
  for (const std::string& dir : shadow->dirs_) {
    auto gomod = dir == layout.OutputDir ? layout.GoMod : findGoMod(dir);
    if (!gomod) continue;
    if (auto found = mirrorGoMod(shadow->root_, *gomod); !found) return base::Fail(found.error());
  }
  if (auto s = mirrorWay(shadow->root_, work_dir); !s) return base::Fail(s.error());
  for (const std::string& dir : shadow->dirs_) {
    if (auto s = mirrorDir(shadow->root_, dir); !s) return base::Fail(s.error());
  }
  return shadow;
}

RunLayout Shadow::Inside(const RunLayout& real) const {
  RunLayout inside = real;
  inside.WorkDir = Twin(real.WorkDir);
  inside.OutputDir = Twin(real.OutputDir);
  inside.ModelDir = Twin(real.ModelDir);
  for (std::string& dir : inside.Dirs) dir = Twin(dir);
  if (real.GoMod) inside.GoMod = Twin(*real.GoMod);
  return inside;
}

Shadow::~Shadow() {
  Leave();
  std::lock_guard<std::mutex> lock(activeMutex());
  removeTree(root_);
  if (*activeRoot() == root_) activeRoot()->clear();
}

base::Status Shadow::Enter() {
  if (::chdir(Twin(work_dir_).c_str()) != 0) return errnoFail("chdir", Twin(work_dir_));
  base::HideInOutput(root_);
  entered_ = true;
  return {};
}

void Shadow::Leave() {
  if (!entered_) return;
  entered_ = false;
  base::HideInOutput("");
  // The real working directory is where the process started: it cannot have gone away
  // without failing the run's own reads first, so a failure here only leaves the process in
  // the shadow until it is removed.
  (void)::chdir(work_dir_.c_str());
}

void DropShadowAtStop() {
  std::lock_guard<std::mutex> lock(activeMutex());
  if (activeRoot()->empty()) return;
  (void)::chdir("/");
  removeTree(*activeRoot());
  activeRoot()->clear();
}

}  // namespace vantrex
