// One directory's journal (layout in journal_dir.hpp). Nothing here passes base's change gate:
// these steps are what puts things back after the gate has closed.
#include "vantrex/journal_dir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "base/fs.hpp"
#include "base/quote.hpp"
#include "vantrex/journal_steps.hpp"

namespace vantrex::journal {
namespace {

constexpr std::string_view kLockHeader = "vantrex journal lock 2\n";

// The entries a journal directory may hold.
const std::set<std::string> kJournalEntries = {"lock", "kept", "manifest", "manifest.new",
                                               "committed"};

base::Error sysError(std::string_view op, const std::string& path, int err) {
  return base::PathError(op, path, err);
}

// The names in an open directory, without "." and "..", in byte order.
base::Result<std::vector<std::string>> namesIn(int dir_fd, const std::string& shown) {
  // Opening "." again gives the stream its own descriptor and read position: closedir closes that
  // one, and the caller's dir_fd stays open for the *at calls that follow.
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(sysError("open", shown, errno));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return base::Fail(sysError("readdirent", shown, errno));
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, and errno alone tells them apart. It is
  // cleared before the loop and saved before closedir can change it.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return base::Fail(sysError("readdirent", shown, err));
  std::sort(names.begin(), names.end());
  return names;
}

std::string uidText(uid_t uid) { return std::to_string(uid); }

// The exact bytes of a lock file. Keep writes them and Verify compares against them, so both must
// go through this function. The device and inode tie the lock to one directory: for device 5 and
// inode 77 the last line is "dir 5 77", which no longer matches once the journal is copied into
// another directory.
std::string lockText(const std::string& run, dev_t dev, ino_t ino) {
  return std::string(kLockHeader) + "run " + run + "\ndir " + std::to_string(dev) + " " +
         std::to_string(ino) + "\n";
}

}  // namespace

// Within single quotes the shell takes everything literally except the quote itself, which is
// written by closing the quotes, adding an escaped quote and opening them again: it's becomes
// 'it'\''s'.
std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// ---- DirJournal ----

DirJournal::DirJournal(std::string path, int fd, dev_t dev, ino_t ino)
    : path_(std::move(path)), dir_fd_(fd), dev_(dev), ino_(ino) {}

// The assignment begins with closeAll, so every descriptor member must already be negative here,
// or a stray number would be closed.
DirJournal::DirJournal(DirJournal&& o) noexcept { *this = std::move(o); }

// Each descriptor is handed over by an exchange with -1, so one object alone closes it. A held
// lock moves along without being let go, because flock belongs to the open file and not to this
// object.
DirJournal& DirJournal::operator=(DirJournal&& o) noexcept {
  if (this == &o) return *this;
  closeAll();
  path_ = std::move(o.path_);
  dev_ = o.dev_;
  ino_ = o.ino_;
  manifest_ = std::move(o.manifest_);
  dir_fd_ = std::exchange(o.dir_fd_, -1);
  journal_fd_ = std::exchange(o.journal_fd_, -1);
  kept_fd_ = std::exchange(o.kept_fd_, -1);
  lock_fd_ = std::exchange(o.lock_fd_, -1);
  return *this;
}

DirJournal::~DirJournal() { closeAll(); }

// Closing the lock's descriptor also gives up this object's hold on the lock. The -1 makes a
// second call harmless, and dir_fd_ stays open, so Keep can still report on and work in the
// directory.
void DirJournal::closeJournal() {
  for (int* fd : {&lock_fd_, &kept_fd_, &journal_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void DirJournal::closeAll() {
  closeJournal();
  if (dir_fd_ >= 0) ::close(dir_fd_);
  dir_fd_ = -1;
}

void DirJournal::Unlock() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
  lock_fd_ = -1;
}

std::string DirJournal::journalPath() const { return path_ + "/" + kJournalDirName; }

// A directory that does not exist is an empty result, not a failure. Device and inode are read
// from the open descriptor rather than the path, so they describe the very directory the later *at
// calls work in, even if the path is renamed meanwhile.
base::Result<std::optional<DirJournal>> DirJournal::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<DirJournal>();
    return base::Fail(sysError("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return base::Fail(sysError("stat", path, err));
  }
  return std::optional<DirJournal>(DirJournal(path, fd, st.st_dev, st.st_ino));
}

// The message promises that nothing was changed, so it may be used only before the first change.
// Verify, which calls it, just reads and takes the lock.
base::Error DirJournal::refuse(const std::string& what) const {
  const std::string j = journalPath();
  return base::Error(
      "refusing the journal " + j + ": " + what +
      ". Nothing was changed. Look into it (kept/ holds the files an interrupted run had kept, "
      "manifest lists them), move out what you need, then discard it with: rm -rf " +
      ShellQuote(j));
}

namespace {

// A journal entry's kind and owner: a real directory or regular file of the running user that
// no one else may write to.
std::string badKind(const struct stat& st, bool want_dir) {
  // The stat must come from a call that does not follow links, or this test could not see one.
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (want_dir && !S_ISDIR(st.st_mode)) return "is not a directory";
  if (!want_dir && !S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) {
    return "belongs to user " + uidText(st.st_uid) + ", not to the user running vantrex (" +
           uidText(::geteuid()) + ")";
  }
  // 022 is the write bit of group and others: mode 0755 passes, 0775 is refused.
  if ((st.st_mode & 022) != 0) return "may be written by other users";
  return "";
}

// Waits a little for a run that was just killed to let go of its lock (a child of it that has
// not yet replaced itself shares the lock until it does). Fails when a live run holds it.
bool takeLock(int fd) {
  // Sixty pauses of 50 ms make about three seconds before a held lock counts as a live run. An
  // error other than EWOULDBLOCK ends the wait at once.
  for (int attempt = 0;; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK || attempt >= 60) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

// Checks from the outside in: the journal's entry, its contents, the lock, the manifest, then the
// kept files. The lock is taken before the manifest is read, so a live run is not mistaken for an
// interrupted one. The descriptors opened on the way stay open for Restore, Drop and the other
// steps. kUnfinished means there is neither manifest nor commit record, kActive that there are
// changes to undo.
base::Result<DirJournal::State> DirJournal::Verify() {
  struct stat st {};
  if (::fstatat(dir_fd_, kJournalDirName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return State::kNone;
    return base::Fail(sysError("lstat", journalPath(), errno));
  }
  if (const std::string bad = badKind(st, true); !bad.empty())
    return base::Fail(refuse("it " + bad));
  journal_fd_ = ::openat(dir_fd_, kJournalDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat jst {};
  // The kind and owner were judged by name before the open. Equal inodes confirm that the
  // directory now open is the one that was judged.
  if (journal_fd_ < 0 || ::fstat(journal_fd_, &jst) != 0 || jst.st_ino != st.st_ino) {
    return base::Fail(refuse("it changed while it was checked"));
  }
  auto names = namesIn(journal_fd_, journalPath());
  if (!names) return base::Fail(names.error());
  std::map<std::string, struct stat> entries;
  for (const std::string& name : *names) {
    // removeRest unlinks the known names and then removes the directory, which works only when it
    // is empty; a foreign entry is therefore refused here instead of being met halfway through.
    if (!kJournalEntries.contains(name)) {
      return base::Fail(refuse("it holds " + base::GoQuote(name) + ", which no run writes there"));
    }
    struct stat est {};
    if (::fstatat(journal_fd_, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0) {
      return base::Fail(sysError("lstat", journalPath() + "/" + name, errno));
    }
    if (const std::string bad = badKind(est, name == "kept"); !bad.empty()) {
      return base::Fail(refuse(name + " " + bad));
    }
    entries[name] = est;
  }
  if (entries.contains("kept")) {
    kept_fd_ = ::openat(journal_fd_, "kept", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (kept_fd_ < 0) return base::Fail(sysError("open", journalPath() + "/kept", errno));
  }
  // The lock: the run's identity, made for this directory.
  std::string run;
  if (entries.contains("lock")) {
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since it was
    // checked.
    lock_fd_ = ::openat(journal_fd_, "lock", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lock_fd_ < 0) return base::Fail(sysError("open", journalPath() + "/lock", errno));
    if (!takeLock(lock_fd_)) return base::Fail("another run is using " + path_);
    auto text = base::ReadRegularFileAt(journal_fd_, "lock", 256, base::Follow::kNoLinks,
                                        journalPath() + "/lock");
    if (!text) return base::Fail(text.error());
    const std::string t = text->data.value_or("");
    // The id follows the header and the four characters "run ": the header has 23, so the id
    // covers offsets 27 to 58 and the directory line starts at 59.
    const std::size_t at = kLockHeader.size() + 4;
    if (t.starts_with(kLockHeader) && t.size() > at + 32 && t.substr(at - 4, 4) == "run ") {
      const std::string id = t.substr(at, 32);
      // Comparing the whole text also checks the device and inode. A well-formed lock that names
      // another directory is refused below, while a torn or foreign text just leaves run empty,
      // and the rest of the journal then decides.
      if (IsRunId(id) && t == lockText(id, dev_, ino_)) {
        run = id;
      } else if (IsRunId(id) && t.substr(at + 32).starts_with("\ndir ") && t.ends_with("\n")) {
        return base::Fail(
            refuse("it was made for another directory (copied, committed or "
                   "planted here from elsewhere)"));
      }
    }
  }
  // Neither manifest nor commit record: nothing to undo. Only a journal this directory's run
  // began (or one that never got as far as its lock, and so holds nothing) is discarded.
  const bool committed = !entries.contains("manifest") && entries.contains("committed");
  if (!entries.contains("manifest") && !committed) {
    if (run.empty()) {
      // Keep writes its lock before it makes kept/, so a run that died with a half-written lock
      // has kept nothing. Files in kept/ or a manifest.new without a valid lock cannot come from
      // such a run.
      std::size_t kept = 0;
      if (kept_fd_ >= 0) {
        auto in_kept = namesIn(kept_fd_, journalPath() + "/kept");
        if (!in_kept) return base::Fail(in_kept.error());
        kept = in_kept->size();
      }
      if (kept > 0 || entries.contains("manifest.new")) {
        return base::Fail(refuse("it has no lock made for this directory"));
      }
    }
    return State::kUnfinished;
  }
  if (entries.contains("manifest") && entries.contains("committed")) {
    return base::Fail(refuse("it holds both a manifest and a commit record"));
  }
  if (run.empty()) return base::Fail(refuse("it has no lock made for this directory"));
  // The commit record is the manifest renamed: the same checks hold for it.
  const std::string file = committed ? "committed" : "manifest";
  auto text = base::ReadRegularFileAt(journal_fd_, file, kManifestLimit, base::Follow::kNoLinks,
                                      journalPath() + "/" + file);
  if (!text) return base::Fail(text.error());
  if (!text->data) return base::Fail(refuse("its " + file + " file is " + text->refused));
  auto manifest = Decode(*text->data);
  if (!manifest) return base::Fail(refuse(manifest.error().message()));
  const Manifest& m = *manifest;
  // kept/ goes before the commit record does once a run has committed.
  const bool kept_ok = kept_fd_ >= 0 ? m.kept_ino == entries["kept"].st_ino : committed;
  // All these identities were recorded by Keep. Copied files get new inodes, so a manifest moved
  // into another journal by copying fails here even when its text is intact. The lock entry exists
  // at this point, since run would be empty without it.
  if (m.run != run || m.dir_dev != dev_ || m.dir_ino != ino_ || m.journal_ino != jst.st_ino ||
      !kept_ok || m.lock_ino != entries["lock"].st_ino) {
    return base::Fail(refuse("its manifest was made for another directory or another journal"));
  }
  if (committed) {
    manifest_ = std::move(*manifest);
    return State::kCommitted;
  }
  // Every kept file is there, the very file that was kept, or already back in place.
  for (const KeptEntry& e : m.kept) {
    struct stat kst {};
    // Restore moves files back one at a time, so after an interrupted restore some are in kept/
    // and some in place, and both are accepted by device and inode. kept_fd_ is open here, because
    // without a commit record kept_ok demands it.
    if (::fstatat(kept_fd_, e.name.c_str(), &kst, AT_SYMLINK_NOFOLLOW) == 0) {
      if (kst.st_dev != e.dev || kst.st_ino != e.ino || S_ISDIR(kst.st_mode)) {
        return base::Fail(
            refuse("kept/" + base::GoQuote(e.name) + " is not the file that was kept"));
      }
      continue;
    }
    if (errno != ENOENT)
      return base::Fail(sysError("lstat", journalPath() + "/kept/" + e.name, errno));
    if (::fstatat(dir_fd_, e.name.c_str(), &kst, AT_SYMLINK_NOFOLLOW) != 0 || kst.st_dev != e.dev ||
        kst.st_ino != e.ino) {
      return base::Fail(
          refuse("the kept file " + base::GoQuote(e.name) + " is missing from kept/"));
    }
  }
  // manifest_ is set only after every check has passed, so Restore works from a manifest that
  // matches this directory.
  manifest_ = std::move(*manifest);
  return State::kActive;
}

// Records the directory before a run changes it. The lock comes first, then the links in kept/,
// then the manifest, so a manifest on disk vouches for a complete kept/. An existing journal makes
// the mkdir fail, so it has to be gone before this is called. The caller supplies m.run; the
// identities and lists are filled in here.
base::Result<bool> DirJournal::Keep(Manifest m) {
  const std::string j = journalPath();
  if (MkdirAt(dir_fd_, kJournalDirName, 0700) != 0) {
    const int err = errno;
    // A directory this user cannot change gets no journal, and false tells the caller so without a
    // failure.
    if (err == EACCES || err == EROFS || err == EPERM) return false;
    return base::Fail(sysError("mkdir", j, err));
  }
  // The steps run in a lambda so that every failure after the mkdir reaches the one cleanup below.
  // It fills m by reference, and manifest_ takes m over only on success.
  auto kept = [&]() -> base::Status {
    journal_fd_ =
        ::openat(dir_fd_, kJournalDirName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (journal_fd_ < 0 || ::fstat(journal_fd_, &st) != 0)
      return base::Fail(sysError("open", j, errno));
    m.journal_ino = st.st_ino;
    m.dir_dev = dev_;
    m.dir_ino = ino_;
    lock_fd_ = CreateAt(journal_fd_, "lock", 0600);
    if (lock_fd_ < 0) return base::Fail(sysError("open", j + "/lock", errno));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0 || ::fstat(lock_fd_, &st) != 0)
      return base::Fail(sysError("flock", j + "/lock", errno));
    m.lock_ino = st.st_ino;
    if (WriteAll(lock_fd_, lockText(m.run, dev_, ino_)) != 0 || Sync(lock_fd_) != 0)
      return base::Fail(sysError("write", j + "/lock", errno));
    if (MkdirAt(journal_fd_, "kept", 0700) != 0)
      return base::Fail(sysError("mkdir", j + "/kept", errno));
    kept_fd_ = ::openat(journal_fd_, "kept", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (kept_fd_ < 0 || ::fstat(kept_fd_, &st) != 0)
      return base::Fail(sysError("open", j + "/kept", errno));
    m.kept_ino = st.st_ino;
    auto names = namesIn(dir_fd_, path_);
    if (!names) return base::Fail(names.error());
    for (const std::string& name : *names) {
      if (!IsRunName(name)) continue;
      struct stat est {};
      if (::fstatat(dir_fd_, name.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0)
        return base::Fail(sysError("lstat", path_ + "/" + name, errno));
      if (!name.ends_with(".go")) {
        // Such a file is noted by name, not kept. The note stops Restore from deleting it as
        // something the run made.
        if (!S_ISDIR(est.st_mode)) m.others.push_back(name);
        continue;
      }
      if (S_ISDIR(est.st_mode)) {
        // A directory cannot be hard-linked, so its name and mode are recorded and Restore makes
        // it again, empty, if it is gone. 07777 includes the setuid, setgid and sticky bits.
        m.dirs.push_back({name, est.st_mode & 07777});
        continue;
      }
      // A second link to the same inode preserves owner, times and content without copying. This
      // holds only while a run replaces files by rename: writing into one in place would change
      // the kept link too.
      if (LinkAt(dir_fd_, name.c_str(), kept_fd_, name.c_str()) != 0) {
        const int err = errno;
        const std::string file = path_ + "/" + name;
        if (err == EPERM || err == EXDEV || err == EMLINK || err == EOPNOTSUPP) {
          return base::Fail(
              "cannot keep " + file + " exactly (link: " + base::ErrnoText(err) +
              "): a run replaces it, and only a copy with a new owner and inode could be put "
              "back; make the file yours or move it out of " +
              path_ + ", then run again");
        }
        return base::Fail(sysError("link", file, err));
      }
      m.kept.push_back({name, est.st_dev, est.st_ino});
    }
    // The links must be on disk before a manifest lists them; otherwise a crash could leave a
    // manifest that names files missing from kept/.
    if (Sync(kept_fd_) != 0) return base::Fail(sysError("sync", j + "/kept", errno));
    // Written and synced under another name, then renamed, the manifest appears whole or not at
    // all. A crash before the rename leaves manifest.new, which Verify reports as kUnfinished when
    // the lock is valid.
    const int fd = CreateAt(journal_fd_, "manifest.new", 0600);
    if (fd < 0) return base::Fail(sysError("open", j + "/manifest.new", errno));
    const bool written = WriteAll(fd, Encode(m)) == 0 && Sync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) return base::Fail(sysError("write", j + "/manifest.new", err));
    if (RenameAt(journal_fd_, "manifest.new", journal_fd_, "manifest") != 0)
      return base::Fail(sysError("rename", j + "/manifest.new", errno));
    if (Sync(journal_fd_) != 0) return base::Fail(sysError("sync", j, errno));
    // The journal's own entry in the directory must be on disk before any change is.
    if (Sync(dir_fd_) != 0) return base::Fail(sysError("sync", path_, errno));
    return {};
  }();
  if (!kept) {
    // The result of Drop is ignored so that the first failure is the one reported. closeJournal
    // then lets go of the lock in case Drop stopped early.
    if (journal_fd_ >= 0) (void)Drop();
    closeJournal();
    return base::Fail(kept.error());
  }
  manifest_ = std::move(m);
  return true;
}

// Removes what the run made, moves the kept files back and makes lost directories again. Each step
// passes over what is already done, so a restore that was stopped can simply be run again. It
// needs the descriptors and manifest_ that Verify or Keep left.
base::Status DirJournal::Restore(bool keep_journal) {
  const Manifest& m = manifest_;
  std::map<std::string, const KeptEntry*> kept;
  for (const KeptEntry& e : m.kept) kept[e.name] = &e;
  const std::set<std::string> others(m.others.begin(), m.others.end());
  auto names = namesIn(dir_fd_, path_);
  if (!names) return base::Fail(names.error());
  std::set<std::string> in_place;
  for (const std::string& name : *names) {
    struct stat st {};
    if (::fstatat(dir_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const auto it = kept.find(name);
    if (it != kept.end()) {
      // A kept name with another inode is the run's replacement. It is not deleted here: the
      // rename below puts the kept file over it in one step, so the name does not go missing in
      // between.
      if (st.st_dev == it->second->dev && st.st_ino == it->second->ino) in_place.insert(name);
      continue;
    }
    // What the run made: a name it makes that was not there before it.
    if (S_ISDIR(st.st_mode) || !IsRunName(name) || others.contains(name)) continue;
    if (UnlinkAt(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT)
      return base::Fail(sysError("remove", path_ + "/" + name, errno));
  }
  for (const KeptEntry& e : m.kept) {
    // A file in place needs no move, and its link in kept/ may already be gone after an earlier,
    // interrupted restore, in which case the rename would fail. A link that is still there goes in
    // Drop.
    if (in_place.contains(e.name)) continue;
    if (RenameAt(kept_fd_, e.name.c_str(), dir_fd_, e.name.c_str()) != 0)
      return base::Fail(sysError("rename", journalPath() + "/kept/" + e.name, errno));
  }
  for (const KeptDir& d : m.dirs) {
    struct stat st {};
    const std::string path = path_ + "/" + d.name;
    // A directory made again but stopped before its mode was set gets it on the next restore.
    if (::fstatat(dir_fd_, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode) || (st.st_mode & 07777) == d.mode) continue;
    } else if (MkdirAt(dir_fd_, d.name.c_str(), 0700) != 0) {
      return base::Fail(sysError("mkdir", path, errno));
    }
    // mkdir's mode passes through the umask, so 0775 asked for under umask 022 would come out as
    // 0755. The recorded mode is therefore set afterwards, on a descriptor that cannot be a
    // symbolic link's target.
    const int fd =
        ::openat(dir_fd_, d.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool moded = fd >= 0 && Chmod(fd, d.mode) == 0;
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!moded) return base::Fail(sysError("chmod", path, err));
  }
  // What came back must be on disk before the journal that holds it goes.
  if (Sync(dir_fd_) != 0) return base::Fail(sysError("sync", path_, errno));
  // With the journal left in place, its manifest still describes the old state, and Verify accepts
  // the kept files as already back.
  if (keep_journal) return {};
  return Drop();
}

namespace {

// Whether the regular files name in dir_a and in dir_b are two files with the same bytes.
bool sameBytes(int dir_a, int dir_b, const std::string& name) {
  const int a = ::openat(dir_a, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int b = a < 0 ? -1 : ::openat(dir_b, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool same = false;
  struct stat sa {
  }, sb{};
  // Differing sizes settle it without reading. Two names for one inode count as not the same,
  // because there is then nothing to put back.
  if (b >= 0 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) &&
      S_ISREG(sb.st_mode) && sa.st_size == sb.st_size &&
      (sa.st_dev != sb.st_dev || sa.st_ino != sb.st_ino)) {
    std::string buf_a(64 * 1024, '\0'), buf_b(64 * 1024, '\0');
    same = true;
    // Reads both files in step at explicit offsets: 150000 bytes are compared as 65536 at 0, 65536
    // at 65536 and 18928 at 131072.
    for (off_t left = sa.st_size; same && left > 0;) {
      const auto want = static_cast<std::size_t>(std::min<off_t>(left, 64 * 1024));
      const ssize_t na = ::pread(a, buf_a.data(), want, sa.st_size - left);
      const ssize_t nb = ::pread(b, buf_b.data(), want, sa.st_size - left);
      // A failed or short read counts as a difference, so in doubt the run's file stays.
      same = na == static_cast<ssize_t>(want) && nb == na &&
             buf_a.compare(0, want, buf_b, 0, want) == 0;
      left -= static_cast<off_t>(want);
    }
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return same;
}

}  // namespace

// Where the run wrote the same bytes again, puts the original file back, so its inode and
// modification time survive the run. A file that cannot be compared or moved is passed over, which
// leaves the run's version. It must come before removeRest empties kept/. Returns how many files
// went back.
std::size_t DirJournal::KeepUnchanged() {
  if (kept_fd_ < 0 || dir_fd_ < 0) return 0;
  std::size_t back = 0;
  for (const KeptEntry& e : manifest_.kept) {
    struct stat st {};
    // Only the very file that was kept, still in kept/.
    if (::fstatat(kept_fd_, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != e.dev ||
        st.st_ino != e.ino || !S_ISREG(st.st_mode))
      continue;
    if (!sameBytes(kept_fd_, dir_fd_, e.name)) continue;
    // The kept link replaces the run's file in one step; a crash on either side of it finds
    // the entry in kept/ or back in place, as a recovery expects.
    if (RenameAt(kept_fd_, e.name.c_str(), dir_fd_, e.name.c_str()) == 0) ++back;
  }
  return back;
}

// This rename is the moment a run counts as done: before it Verify finds kActive, after it
// kCommitted. If the sync fails, the rename has already happened, and HasManifest, which looks at
// the directory itself, then returns false.
base::Status DirJournal::CommitPoint() {
  if (RenameAt(journal_fd_, "manifest", journal_fd_, "committed") != 0)
    return base::Fail(sysError("rename", journalPath() + "/manifest", errno));
  if (Sync(journal_fd_) != 0) return base::Fail(sysError("sync", journalPath(), errno));
  return {};
}

bool DirJournal::HasManifest() const {
  struct stat st {};
  return journal_fd_ >= 0 && ::fstatat(journal_fd_, "manifest", &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A manifest that is already gone is no failure, so a stopped removal can be repeated. The sync
// makes its absence last before removeRest starts on kept/.
base::Status DirJournal::RemoveManifest() {
  if (UnlinkAt(journal_fd_, "manifest", 0) != 0 && errno != ENOENT)
    return base::Fail(sysError("remove", journalPath() + "/manifest", errno));
  if (Sync(journal_fd_) != 0) return base::Fail(sysError("sync", journalPath(), errno));
  return {};
}

// The manifest goes first: if the removal stops later, Verify finds no manifest and does not try
// to restore from a kept/ that is half empty.
base::Status DirJournal::Drop() {
  if (auto removed = RemoveManifest(); !removed) return removed;
  return removeRest();
}

// Once the manifest is gone, kept/ holds only second links of files that are in place.
base::Status DirJournal::removeRest() {
  const std::string j = journalPath();
  if (kept_fd_ >= 0) {
    auto names = namesIn(kept_fd_, j + "/kept");
    if (!names) return base::Fail(names.error());
    for (const std::string& name : *names) {
      if (UnlinkAt(kept_fd_, name.c_str(), 0) != 0 && errno != ENOENT)
        return base::Fail(sysError("remove", j + "/kept/" + name, errno));
    }
  }
  // The order matters if the removal is interrupted. The lock goes last, because Verify refuses a
  // commit record, a manifest.new or files in kept/ that have no valid lock beside them. kept/
  // goes before the commit record, which is why Verify accepts a committed journal without it.
  for (const auto& [name, flags] : {std::pair{"kept", AT_REMOVEDIR}, std::pair{"manifest.new", 0},
                                    std::pair{"committed", 0}, std::pair{"lock", 0}}) {
    if (UnlinkAt(journal_fd_, name, flags) != 0 && errno != ENOENT)
      return base::Fail(sysError("remove", j + "/" + name, errno));
  }
  if (UnlinkAt(dir_fd_, kJournalDirName, AT_REMOVEDIR) != 0 && errno != ENOENT)
    return base::Fail(sysError("remove", j, errno));
  if (Sync(dir_fd_) != 0) return base::Fail(sysError("sync", path_, errno));
  // The lock is held until the journal is off the disk, and an early return above leaves it held.
  closeJournal();
  return {};
}

// Takes away the directories a run made, from created.path upwards for created.levels steps: a/b/c
// with 2 levels loses c, then b, and a stays. Returns false when the innermost directory remains,
// and true when it is gone, even if a parent had to stay.
bool RemoveCreated(const Created& created) {
  struct stat st {};
  const int fd = ::open(created.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // A journal still there is one that could not be put back: leave the directory to it.
  if (::fstatat(fd, kJournalDirName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ::close(fd);
    return false;
  }
  // Failures to list or unlink are not reported here: a leftover entry makes the directory's
  // removal below fail, and that decides the result.
  if (auto names = namesIn(fd, created.path)) {
    for (const std::string& name : *names) {
      // Files with other names are not the run's to delete. They stay, and so does the directory
      // around them.
      if (!IsRunName(name) || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISDIR(st.st_mode))
        continue;
      (void)UnlinkAt(fd, name.c_str(), 0);
    }
  }
  ::close(fd);
  std::string path = created.path;
  for (int level = 0; level < created.levels; ++level) {
    const std::string parent = base::DirName(path);
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return level > 0;
    const std::string name = base::BaseName(path);
    const bool removed = UnlinkAt(pfd, name.c_str(), AT_REMOVEDIR) == 0;  // only when empty
    if (removed) (void)Sync(pfd);
    ::close(pfd);
    // A parent that holds something else cannot be removed. That ends the climb but is no failure
    // once the innermost directory has gone.
    if (!removed) return level > 0;
    path = parent;
  }
  return true;
}

}  // namespace vantrex::journal
