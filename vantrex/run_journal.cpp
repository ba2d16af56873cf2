// The transaction over a run's directories, the recovery of an interrupted one, and the one
// active run that a stop signal puts back. The protocol is in run_journal.hpp.
#include "vantrex/run_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "vantrex/journal_recovery.hpp"
#include "vantrex/journal_steps.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {
namespace {

using journal::Created;
using journal::DirJournal;
using journal::Manifest;

class RunJournal;

// The active run and the lock that every step of every journal takes: a signal that arrives
// while a step runs waits for it, then finds the journal in a known state. Never destroyed:
// a signal may come while the process exits.
std::mutex& registryMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
RunJournal* g_active = nullptr;
// Set when a run has committed or been put back: a signal after that ends nothing early, so
// that the status always tells which of the two happened.
bool g_run_finished = false;

// How many levels of path (it and its parents) do not exist: 0 when it does or when that
// can't be told.
int missingLevels(const std::string& path) {
  struct stat st {};
  int levels = 0;
  for (std::string p = path; ::stat(p.c_str(), &st) != 0 && errno == ENOENT; p = base::DirName(p)) {
    ++levels;
    if (p == "/") break;
  }
  return levels;
}

// A file where the directory would be, or above it: nothing there for the run to keep, and the
// step that would make the directory stops the run with its own message.
bool blockedByFile(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOTDIR;
  return !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
}

// Syncs the directory open at fd (shown as dir).
base::Status syncFd(int fd, const std::string& dir) {
  if (::fsync(fd) != 0 && errno != EINVAL) return base::Fail(base::PathError("sync", dir, errno));
  return {};
}

// A directory no one holds open, by its name: a journal made without the run's layout.
base::Status syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT ? base::Status() : base::Fail(base::PathError("open", dir, errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL) return base::Fail(base::PathError("sync", dir, err));
  return {};
}

// Whether kept/<entry.name> is the very file that was kept and holds exactly bytes.
bool keptHolds(int kept_fd, const journal::KeptEntry& entry, std::string_view bytes) {
  const int fd = ::openat(kept_fd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == entry.dev &&
              st.st_ino == entry.ino && static_cast<std::size_t>(st.st_size) == bytes.size();
  std::string buf(64 * 1024, '\0');
  for (std::size_t at = 0; same && at < bytes.size();) {
    const ssize_t n =
        ::pread(fd, buf.data(), std::min(buf.size(), bytes.size() - at), static_cast<off_t>(at));
    if (n <= 0) {
      same = n == 0 ? false : errno == EINTR;
      continue;
    }
    same = bytes.compare(at, static_cast<std::size_t>(n), buf.data(),
                         static_cast<std::size_t>(n)) == 0;
    at += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return same;
}

// ---- The live run ----

class RunJournal : public RunTransaction {
 public:
  RunJournal(std::vector<std::string> dirs, std::shared_ptr<OpenedDirs> opened)
      : opened_(std::move(opened)), one_dir_(dirs.size() == 1) {
    for (std::string& path : dirs) {
      bool seen = false;
      for (const Dir& d : dirs_) seen |= d.path == path;
      if (!seen) dirs_.push_back(Dir{std::move(path)});
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    g_active = this;
  }

  ~RunJournal() override {
    if (state_ == State::Active) (void)Rollback();
    std::lock_guard<std::mutex> lock(registryMutex());
    if (g_active == this) g_active = nullptr;
    if (state_ == State::Done) g_run_finished = true;
  }

  base::Status Begin() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    std::vector<std::string> paths;
    std::vector<base::Dir> held;
    for (const Dir& d : dirs_) {
      paths.push_back(d.path);
      if (auto dir = heldDir(d.path)) held.push_back(std::move(*dir));
    }
    if (auto recovered = journal::Recover(paths, held); !recovered) {
      state_ = State::Done;
      return recovered;
    }
    dropSameDirs();
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      // A directory the run holds is there, whatever its name leads to by now.
      const bool held = heldDir(d.path).has_value();
      d.missing = held ? 0 : missingLevels(d.path);
      if (d.missing > 0) created_.push_back({d.path, d.missing});
      // The model directory only: the generator can't make it and stops before writing.
      d.blocked = i > 0 && !held && d.missing == 0 && blockedByFile(d.path);
    }
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      if (dirs_[i].missing > 0 || dirs_[i].blocked) continue;
      if (auto kept = keep(i); !kept) {
        for (std::size_t k = dirs_.size(); k-- > 0;) {
          if (dirs_[k].journal) (void)dirs_[k].journal->Drop();
          dirs_[k].journal.reset();
        }
        state_ = State::Done;
        return kept;
      }
    }
    state_ = State::Active;
    return {};
  }

  base::Status DirsReady() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      if (dirs_[i].missing == 0 || dirs_[i].journal) continue;
      if (auto kept = keep(i); !kept) return kept;
    }
    return {};
  }

  base::Status Plan(const std::vector<std::string>& names) override {
    std::lock_guard<std::mutex> lock(registryMutex());
    if (state_ != State::Active) return {};
    std::vector<std::string> planned;
    for (const std::string& n : names) {
      if (journal::IsSingleName(n) && n.ends_with(".go") &&
          std::find(planned.begin(), planned.end(), n) == planned.end())
        planned.push_back(n);
    }
    if (planned.empty()) return {};
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      if (d.missing == 0 || d.journal) continue;
      if (!heldDir(d.path)) {
        // Each component made is opened from its parent, following no link. A failure is the
        // generator's to report, as when it creates the directory itself.
        auto made = base::Dir::MakeAll(d.path, 0777);
        if (!made) continue;
        remember(i, *made);
      }
      if (auto kept = keep(i); !kept) return kept;
    }
    for (Dir& d : dirs_) {
      if (!d.journal) continue;
      if (auto s = d.journal->Plan(planned); !s) return s;
    }
    return {};
  }

  bool PutBackUnchanged(const std::string& dir, const std::string& name,
                        std::string_view bytes) override {
    int kept_fd = -1;
    journal::KeptEntry entry;
    {
      std::lock_guard<std::mutex> lock(registryMutex());
      if (state_ != State::Active) return false;
      Dir* d = nullptr;
      for (Dir& candidate : dirs_) {
        if (candidate.path == dir && candidate.journal) d = &candidate;
      }
      if (d == nullptr || d->journal->keptFd() < 0) return false;
      if (!d->kept_indexed) {
        for (const journal::KeptEntry& e : d->journal->manifest().kept) d->kept.emplace(e.name, e);
        d->kept_indexed = true;
      }
      const auto it = d->kept.find(name);
      if (it == d->kept.end()) return false;
      entry = it->second;
      kept_fd = d->journal->keptFd();
    }
    // The comparison reads only, side by side with the other callers'.
    if (!keptHolds(kept_fd, entry, bytes)) return false;
    std::lock_guard<std::mutex> lock(registryMutex());
    if (state_ != State::Active) return false;
    for (Dir& d : dirs_) {
      if (d.path != dir || !d.journal) continue;
      // As KeepUnchanged does at the commit: the kept link goes back in one step, and a crash on
      // either side of it finds the entry in kept/ or back in place.
      return journal::RenameAt(d.journal->keptFd(), name.c_str(), d.journal->dirFd(),
                               name.c_str()) == 0;
    }
    return false;
  }

  base::Status Commit() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    // A file the run wrote again byte for byte is the file that was there: its inode, mode and
    // time stay, so that make, editors and watchers see no change where there is none.
    for (Dir& d : dirs_) {
      if (d.journal) (void)d.journal->KeepUnchanged();
    }
    // Everything the run wrote, and the directories it removed from, reach the disk in one
    // batch before the commit point.
    if (auto synced = base::SyncWritten(); !synced) return synced;
    for (const Dir& d : dirs_) {
      if (d.blocked) continue;
      if (d.journal) {
        if (auto s = syncFd(d.journal->dirFd(), d.path); !s) return s;
      } else if (auto held = heldDir(d.path)) {
        if (auto s = syncFd(held->fd(), d.path); !s) return s;
      } else if (!opened_) {
        if (auto s = syncDir(d.path); !s) return s;
      }
      // Otherwise the run never held it: nothing was written there.
    }
    if (primary_ >= 0) {
      DirJournal& p = *dirs_[primary_].journal;
      // Committed once the manifest has become the commit record, whatever the sync after it
      // says.
      if (auto committed = p.CommitPoint(); !committed && p.HasManifest()) return committed;
    }
    state_ = State::Done;
    // Past the commit point: the other journals go, then the commit record. What is left
    // when a step fails, the next run drops.
    bool all_dropped = true;
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      if (static_cast<int>(i) == primary_ || !dirs_[i].journal) continue;
      all_dropped &= dirs_[i].journal->Drop().has_value();
    }
    if (primary_ >= 0 && all_dropped) (void)dirs_[primary_].journal->Drop();
    for (Dir& d : dirs_) d.journal.reset();
    return {};
  }

  std::string Rollback() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    return rollbackLocked();
  }

  // Called with the registry locked.
  Abandoned abandonLocked() {
    if (state_ == State::Idle) return {Abandoned::Kind::NoRun, ""};
    if (state_ == State::Done) return {Abandoned::Kind::Finished, ""};
    base::CloseChangeGate();
    return {Abandoned::Kind::Restored, rollbackLocked()};
  }

 private:
  enum class State { Idle, Active, Done };

  struct Dir {
    std::string path;
    int missing = 0;                    // levels of it the run found missing
    bool blocked = false;               // a file stands where it or a parent would be
    std::optional<DirJournal> journal;  // held, and locked, while the run may change it
    std::optional<journal::DirId> id;   // the directory its journal was made in
    // The kept files by name, for PutBackUnchanged; made on its first call.
    std::map<std::string, journal::KeptEntry> kept;
    bool kept_indexed = false;
  };

  // Keeps dirs_[i], naming the commit point's journal, or becoming it.
  base::Status keep(std::size_t i) {
    Dir& d = dirs_[i];
    std::optional<base::Dir> held = heldDir(d.path);
    if (!held && opened_) {
      // Not there when the run opened its directories: opened now, once, and held from here on.
      auto dir = base::Dir::Open(d.path);
      if (dir) {
        remember(i, *dir);
        held = std::move(*dir);
      } else if (!missingLevels(d.path) && !blockedByFile(d.path)) {
        return base::Fail(dir.error());
      }
    }
    base::Result<std::optional<DirJournal>> opened = std::optional<DirJournal>();
    if (held) {
      auto adopted = DirJournal::Adopt(*held);
      if (!adopted) return base::Fail(adopted.error());
      *opened = std::move(*adopted);
    } else if (!opened_) {
      opened = DirJournal::Open(d.path);
    }
    if (!opened) return base::Fail(opened.error());
    if (!*opened) return {};
    Manifest m;
    m.run = run_;
    m.created = created_;
    if (primary_ < 0) {
      for (const Dir& other : dirs_) {
        if (!other.blocked) m.members.push_back(other.path);
      }
    } else {
      const DirJournal& p = *dirs_[primary_].journal;
      m.primary = p.path();
      m.primary_dev = p.dev();
      m.primary_ino = p.ino();
    }
    auto kept = (*opened)->Keep(std::move(m));
    if (!kept) {
      return base::Fail("cannot keep the files of " + d.path + ": " + kept.error().message());
    }
    if (!*kept) return {};
    d.journal = std::move(*opened);
    d.id = journal::DirId{d.journal->dev(), d.journal->ino()};
    if (primary_ < 0) primary_ = static_cast<int>(i);
    return {};
  }

  // The directory the run's layout holds under path, if any.
  std::optional<base::Dir> heldDir(const std::string& path) const {
    if (!opened_) return std::nullopt;
    for (const auto* dir : {&opened_->Out, &opened_->Model}) {
      if (*dir && (*dir)->path() == path) return **dir;
    }
    return std::nullopt;
  }

  // A directory the journal opened or made itself goes into the layout, so that the run's
  // later steps work through the same descriptor: dirs_[0] is the output directory, any other
  // the model directory (the output directory too when the run was given no other).
  void remember(std::size_t i, const base::Dir& dir) {
    if (!opened_) return;
    if (i == 0 && !opened_->Out) {
      opened_->Out = dir;
      if (one_dir_ && !opened_->Model) opened_->Model = dir;
    }
    if (i > 0 && !opened_->Model) opened_->Model = dir;
  }

  // Two paths of one directory (through a symbolic link) share one journal.
  void dropSameDirs() {
    std::vector<Dir> unique;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (Dir& d : dirs_) {
      struct stat st {};
      if (auto held = heldDir(d.path)) {
        st.st_dev = held->dev();
        st.st_ino = held->ino();
        st.st_mode = S_IFDIR;
      } else if (::stat(d.path.c_str(), &st) != 0) {
        st.st_mode = 0;
      }
      if (S_ISDIR(st.st_mode) && !seen.insert({st.st_dev, st.st_ino}).second) continue;
      unique.push_back(std::move(d));
    }
    dirs_ = std::move(unique);
  }

  std::string rollbackLocked() {
    if (state_ != State::Active) return "";
    state_ = State::Done;
    std::string failures;
    // The commit point's journal goes last, and only when every other one went: a journal
    // left behind always finds its commit point's manifest, and so is put back too.
    for (std::size_t i = 0; i < dirs_.size(); ++i) {
      Dir& d = dirs_[i];
      if (static_cast<int>(i) == primary_ || !d.journal) continue;
      if (auto restored = d.journal->Restore(); !restored) {
        failures += "could not restore " + d.path + ": " + restored.error().message() +
                    "; the next run in it puts it back\n";
      }
      d.journal.reset();
    }
    // The directories the run created go before the commit point's journal, which lists them.
    removeCreated();
    if (primary_ >= 0) {
      Dir& d = dirs_[primary_];
      if (auto restored = d.journal->Restore(!failures.empty()); !restored) {
        failures += "could not restore " + d.path + ": " + restored.error().message() +
                    "; the next run in it puts it back\n";
      }
      d.journal.reset();
    }
    // A directory that still holds a journal is left to it.
    removeCreated();
    if (failures.empty()) {
      // A file that stood where a directory would be was never the run's to change.
      std::vector<std::string> restored;
      for (const Dir& d : dirs_) {
        if (!d.blocked) restored.push_back(d.path);
      }
      std::string names = restored.empty() ? "the output directory" : restored[0];
      for (std::size_t i = 1; i < restored.size(); ++i) names += " and " + restored[i];
      return "restored " + names + (restored.size() > 1 ? " as they were" : " as it was") +
             " before the run\n";
    }
    return failures;
  }

  void removeCreated() {
    for (const Created& c : created_) {
      std::optional<journal::DirId> id;
      for (const Dir& d : dirs_) {
        if (d.path == c.path) id = d.id;
      }
      journal::RemoveCreated(c, id);
    }
  }

  std::shared_ptr<OpenedDirs> opened_;  // the run layout's, when the run has one
  bool one_dir_;                        // the model directory is the output directory
  std::vector<Dir> dirs_;
  std::vector<Created> created_;
  std::string run_ = journal::NewRunId();
  int primary_ = -1;  // index in dirs_ of the journal that holds the commit point
  State state_ = State::Idle;
};

}  // namespace

std::unique_ptr<RunTransaction> NewRunJournal(std::vector<std::string> dirs,
                                              std::shared_ptr<OpenedDirs> opened) {
  return std::make_unique<RunJournal>(std::move(dirs), std::move(opened));
}

base::Status RecoverInterrupted(const std::vector<std::string>& dirs) {
  std::lock_guard<std::mutex> lock(registryMutex());
  return journal::Recover(dirs);
}

Abandoned AbandonActiveRun() {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (g_active == nullptr) {
    return {g_run_finished ? Abandoned::Kind::Finished : Abandoned::Kind::NoRun, ""};
  }
  return g_active->abandonLocked();
}

}  // namespace vantrex
