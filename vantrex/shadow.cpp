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

// go_bytes: the ".go" files are copied whole; without it they are empty stand-ins of the same
// mode, for the output directory, whose ".go" files the run's cleanup removes before anything
// reads them (their bytes are compared with the real ones afterwards, not in the copy).
base::Status mirrorDir(const std::string& root, const std::string& dir, bool go_bytes) {
  if (auto s = mirrorWay(root, dir); !s) return s;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  struct stat journal {};
  if (::lstat((dir + "/" + kJournalDirName).c_str(), &journal) == 0) {
    // A live run's journal is its own: the directory is in use, not left behind.
    if (journal::HeldByAnotherRun(dir)) return base::Fail(journal::AnotherRunMessage(dir));
    if (::lstat((dir + "/" + kJournalDirName).c_str(), &journal) == 0) {
      return base::Fail("an interrupted run left its journal in " + dir +
                        ": run vantrex without -check there first, which puts it back "
                        "(or says why it cannot)");
    }
  }
  auto entries = base::ListDir(dir);
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    const std::string twin = root + dir + "/" + entry.name;
    struct stat seen {};
    if (::lstat(twin.c_str(), &seen) == 0) continue;  // the other directory's, or go.mod
    const bool bytes = (go_bytes && entry.name.ends_with(".go")) || entry.name == "go.mod";
    if (auto s = mirrorEntry(dir + "/" + entry.name, twin, bytes); !s) return s;
  }
  // Last: a directory the run may not write to may not take the mirror either.
  if (::chmod((root + dir).c_str(), st.st_mode & 07777) != 0) return errnoFail("chmod", root + dir);
  return {};
}

// Why dir may not hold the check's copy ("" when it may): every directory from it up to the
// root must be the running user's or root's, and none writable by others unless it is sticky
// (as /tmp is), so that no one else can exchange the copy for a link while the check works.
std::string untrusted(const std::string& dir) {
  const uid_t me = ::geteuid();
  for (std::string at = dir;; at = base::DirName(at)) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) return base::PathError("lstat", at, errno).message();
    if (st.st_uid != me && st.st_uid != 0) return at + " is owned by another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
      return at + " may be changed by other users";
    }
    if (at == "/") return "";
  }
}

// A temporary directory that is no part of what the run works on and that only the running
// user (or root) can change: $TMPDIR, else /tmp, /var/tmp, /dev/shm. A $TMPDIR passed over is
// said so on standard error.
base::Result<std::string> shadowBase(const std::string& work_dir,
                                     const std::vector<std::string>& dirs) {
  std::vector<std::string> candidates;
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir && tmpdir[0] == '/') candidates.push_back(tmpdir);
  for (const char* dir : {"/tmp", "/var/tmp", "/dev/shm"}) candidates.push_back(dir);
  std::string passed_over;  // why $TMPDIR is not used
  std::string reasons;
  for (const std::string& candidate : candidates) {
    char resolved[PATH_MAX];
    if (::realpath(candidate.c_str(), resolved) == nullptr) continue;
    const std::string base = resolved;
    bool usable = !isWithin(base, work_dir);
    for (const std::string& dir : dirs) usable &= !isWithin(base, dir);
    if (!usable) continue;
    if (const std::string why = untrusted(base); !why.empty()) {
      if (tmpdir && candidate == tmpdir) passed_over = why;
      reasons += "; " + candidate + ": " + why;
      continue;
    }
    if (!passed_over.empty()) {
      base::WriteStderr("warning: TMPDIR " + std::string(tmpdir) + " is not used for -check (" +
                        passed_over + "): its copy goes to " + base + "\n");
    }
    return base;
  }
  return base::Fail("no temporary directory outside " + work_dir +
                    " that only you can change, for the check" + reasons);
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
  auto base_dir = shadowBase(work_dir, shadow->dirs_);
  if (!base_dir) return base::Fail(base_dir.error());
  std::string tmpl = *base_dir + "/vantrex-check.XXXXXX";
  // A stop signal waits for the mirror to be made, then takes it whole.
  std::lock_guard<std::mutex> lock(activeMutex());
  if (::mkdtemp(tmpl.data()) == nullptr) return base::Fail(errnoFail("mkdtemp", tmpl).error());
  shadow->root_ = tmpl;
  *activeRoot() = tmpl;
  for (const std::string& dir : shadow->dirs_) {
    if (auto s = mirrorDir(shadow->root_, dir, dir != layout.OutputDir); !s) {
      removeTree(shadow->root_);
      activeRoot()->clear();
      shadow->root_.clear();
      return base::Fail(s.error());
    }
  }
  return shadow;
}

base::Result<base::Dir> Shadow::Root() const { return base::Dir::Open(root_); }

Shadow::~Shadow() {
  std::lock_guard<std::mutex> lock(activeMutex());
  removeTree(root_);
  if (*activeRoot() == root_) activeRoot()->clear();
}

void DropShadowAtStop() {
  std::lock_guard<std::mutex> lock(activeMutex());
  if (activeRoot()->empty()) return;
  // The check's run writes no more into the copy (its changes in flight finish first), so that
  // the copy goes whole.
  base::CloseChangeGate();
  (void)::chdir("/");
  removeTree(*activeRoot());
  activeRoot()->clear();
}

}  // namespace vantrex
