// The transaction over a run's directories, and the one active run that a stop signal puts
// back. See run_journal.hpp; one directory's journal is journal_dir.hpp.
#include "vantrex/run_journal.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "vantrex/journal_dir.hpp"

namespace vantrex {
namespace {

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

bool isDir(const std::string& path, struct stat& st) {
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The topmost of path and its ancestors that does not exist, or "" when path exists or can't
// be told apart from one that does.
std::string topMissing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return "";
  std::string top = path;
  for (std::string parent = base::DirName(top); parent != top; parent = base::DirName(top)) {
    if (::stat(parent.c_str(), &st) == 0 || errno != ENOENT) break;
    top = parent;
  }
  return top;
}

class RunJournal : public RunTransaction {
 public:
  explicit RunJournal(std::vector<std::string> dirs) {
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
    if (auto recovered = recoverInterrupted(); !recovered) {
      state_ = State::Done;
      return recovered;
    }
    dropSameDirs();
    for (Dir& d : dirs_) {
      d.created_top = topMissing(d.path);
      if (!d.created_top.empty()) addCreated(d.created_top);
    }
    for (Dir& d : dirs_) {
      struct stat st {};
      if (!isDir(d.path, st)) continue;
      auto kept = journal::Keep(d.path, created_, d.manifest, d.lock_fd);
      if (!kept) {
        for (Dir& done : dirs_) {
          if (done.journaled) (void)journal::RemoveJournal(done.path);
          unlock(done);
        }
        state_ = State::Done;
        return base::Fail("cannot keep the files of " + d.path + ": " + kept.error().message());
      }
      d.journaled = *kept;
    }
    state_ = State::Active;
    return {};
  }

  base::Status DirsReady() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (Dir& d : dirs_) {
      struct stat st {};
      if (d.journaled || d.created_top.empty() || !isDir(d.path, st)) continue;
      auto kept = journal::Keep(d.path, created_, d.manifest, d.lock_fd);
      if (!kept)
        return base::Fail("cannot keep the files of " + d.path + ": " + kept.error().message());
      d.journaled = *kept;
    }
    return {};
  }

  base::Status Commit() override {
    std::lock_guard<std::mutex> lock(registryMutex());
    // Everything the run wrote, and the directories it removed from, reach the disk in one
    // batch before any journal goes.
    if (auto synced = base::SyncWritten(); !synced) return synced;
    for (const Dir& d : dirs_) {
      struct stat st {};
      if (!isDir(d.path, st)) continue;
      if (auto s = journal::SyncDir(d.path); !s) return s;
    }
    for (Dir& d : dirs_) {
      if (!d.journaled) continue;
      if (auto dropped = journal::Drop(d.path); !dropped) return dropped;
      d.journaled = false;
      unlock(d);
    }
    state_ = State::Done;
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
    std::string created_top;  // non-empty when the run found the directory missing
    bool journaled = false;
    journal::Manifest manifest;
    int lock_fd = -1;  // holds the journal while this run may change the directory
  };

  static void unlock(Dir& d) {
    if (d.lock_fd >= 0) ::close(d.lock_fd);
    d.lock_fd = -1;
  }

  void addCreated(const std::string& top) {
    for (const std::string& c : created_) {
      if (c == top) return;
    }
    created_.push_back(top);
  }

  // Two paths of one directory (through a symbolic link) share one journal.
  void dropSameDirs() {
    std::vector<Dir> unique;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (Dir& d : dirs_) {
      struct stat st {};
      if (isDir(d.path, st) && !seen.insert({st.st_dev, st.st_ino}).second) continue;
      unique.push_back(std::move(d));
    }
    dirs_ = std::move(unique);
  }

  // A journal found now is what a killed run left: put it back before anything else.
  base::Status recoverInterrupted() {
    std::vector<std::string> created;
    for (const Dir& d : dirs_) {
      struct stat st {};
      if (::lstat(journal::JournalOf(d.path).c_str(), &st) != 0) continue;
      auto lock = journal::LockJournal(d.path);
      if (!lock) return base::Fail(lock.error());
      const int lock_fd = *lock;
      auto manifest = journal::ReadManifest(d.path);
      base::Status restored = !manifest   ? base::Status(base::Fail(manifest.error()))
                              : *manifest ? journal::Restore(d.path, **manifest)
                                          : journal::RemoveJournal(d.path);
      ::close(lock_fd);
      if (!restored) {
        return base::Fail("cannot put back " + d.path +
                          " after an interrupted run: " + restored.error().message());
      }
      if (!*manifest) continue;
      for (const std::string& c : (*manifest)->created) created.push_back(c);
      base::WriteStderr("put back " + d.path + " as it was before an interrupted run\n");
    }
    // Only what lies on the way to this run's directories: the manifest names paths.
    for (const std::string& top : created) {
      for (const Dir& d : dirs_) journal::RemoveCreated(top, d.path);
    }
    return {};
  }

  std::string rollbackLocked() {
    if (state_ != State::Active) return "";
    state_ = State::Done;
    std::string failures;
    for (Dir& d : dirs_) {
      if (!d.journaled) continue;
      if (auto restored = journal::Restore(d.path, d.manifest); !restored) {
        failures += "could not restore " + d.path + ": " + restored.error().message() +
                    "; the next run in it puts it back\n";
        unlock(d);
        continue;
      }
      d.journaled = false;
      unlock(d);
    }
    for (const std::string& top : created_) {
      for (const Dir& d : dirs_) journal::RemoveCreated(top, d.path);
    }
    if (!failures.empty()) return failures;
    std::string names = dirs_.empty() ? "the output directory" : dirs_[0].path;
    for (std::size_t i = 1; i < dirs_.size(); ++i) names += " and " + dirs_[i].path;
    return "restored " + names + (dirs_.size() > 1 ? " as they were" : " as it was") +
           " before the run\n";
  }

  std::vector<Dir> dirs_;
  std::vector<std::string> created_;
  State state_ = State::Idle;
};

}  // namespace

std::unique_ptr<RunTransaction> NewRunJournal(std::vector<std::string> dirs) {
  return std::make_unique<RunJournal>(std::move(dirs));
}

Abandoned AbandonActiveRun() {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (g_active == nullptr) {
    return {g_run_finished ? Abandoned::Kind::Finished : Abandoned::Kind::NoRun, ""};
  }
  return g_active->abandonLocked();
}

}  // namespace vantrex
