// The journal of one directory D, in D/.vantrex-journal:
//   lock      written first: the run's random identity and D's device and inode; the live run
//             holds a lock on it, so that another run leaves the journal alone
//   kept/     a hard link to every non-directory ".go" entry D had
//   manifest  written last, synced: its presence says that the keeping finished and that the
//             run may have changed D since (see run_journal.hpp for the protocol); replaced
//             whole, through manifest.new, once the run knows the names it writes
//   committed the manifest renamed, in the journal that holds the run's commit point, once the
//             run has committed: the run's other journals are dropped, not put back
// Every step is relative to an open descriptor of D (journal_steps.hpp), and a journal is only
// acted on once Verify has proved it is this directory's own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/result.hpp"
#include "vantrex/journal_manifest.hpp"

namespace vantrex::journal {

// The journal's directory inside a kept directory. The Go toolchain ignores names that begin
// with "."; the cleanup leaves directories alone and no rename pattern ends in it.
inline constexpr const char* kJournalDirName = ".vantrex-journal";

// "'text'" for a shell, for the commands a message suggests.
std::string ShellQuote(std::string_view text);

// What a run or -check says when a live run holds the journal of dir: distinct from every
// refusal of a journal that an interrupted run left.
std::string AnotherRunMessage(const std::string& dir);

// Whether a live run holds the lock of the journal in the directory at path (a run that was
// just killed is given a moment to let go). False when there is no journal or no lock in it.
bool HeldByAnotherRun(const std::string& path);

// One directory of a run and its journal, through descriptors held for the object's life.
class DirJournal {
 public:
  // Opens the directory at path (a real directory; links on the way to it are the user's).
  // nullopt when there is none.
  static base::Result<std::optional<DirJournal>> Open(const std::string& path);
  // The directory the run already holds open, through a descriptor of its own on it: the
  // journal is made in that very directory, whatever its name leads to by now.
  static base::Result<DirJournal> Adopt(const base::Dir& dir);

  DirJournal(DirJournal&& other) noexcept;
  DirJournal& operator=(DirJournal&& other) noexcept;
  ~DirJournal();

  const std::string& path() const { return path_; }
  dev_t dev() const { return dev_; }
  ino_t ino() const { return ino_; }
  std::string journalPath() const;

  // What Verify found.
  enum class State {
    kNone,        // no journal
    kUnfinished,  // no manifest: a keep that never finished or a drop that did; nothing to undo
    kActive,      // a manifest: the run may have changed the directory
    kCommitted,   // a commit record: the run committed; its other journals are dropped
  };
  // Checks the journal whole without changing anything, and holds its lock from then on:
  // a real directory owned by the running user, only the entries a run writes, each of its
  // kind and owner; a lock and a manifest made for this very directory; every kept file there
  // (or back in place already). A lock that a live run holds is waited for a moment, and the
  // journal is judged only once it is held: AnotherRunMessage while the run goes on. Fails
  // with a message that names the journal, says what is wrong and how to discard it.
  base::Result<State> Verify();
  // The manifest (or commit record) Verify read.
  const Manifest& manifest() const { return manifest_; }
  // The descriptors of the directory and of kept/ (-1 when there is none), for a caller that
  // compares a file with the one kept.
  int dirFd() const { return dir_fd_; }
  int keptFd() const { return kept_fd_; }

  // Keeps the directory's ".go" entries in a new journal with the manifest (whose run,
  // primary, members and created the caller has filled), all synced, the journal locked.
  // false (and nothing kept) when the directory lets no entry be made: then the run cannot
  // change it either. A file that a link cannot keep (another user's file, a file system
  // without links) is refused: only a copy could come back, and it would not be the same file.
  // On failure nothing is left behind.
  base::Result<bool> Keep(Manifest manifest);

  // Before the run's first write: the ".go" names it will write here, added to the manifest,
  // which is replaced whole and synced. A restore removes only these (and their temporary
  // files) of what was not there before.
  base::Status Plan(std::vector<std::string> names);

  // Puts the directory back as the manifest lists it: replaced and removed entries return,
  // entries the run made there go (the names it planned, that were not there before it), then
  // the journal goes unless keep_journal (a restore that must be made again later).
  base::Status Restore(bool keep_journal = false);
  // Before the commit: every kept regular file whose name now holds a file of the same bytes
  // takes its place again, so that a file the run did not change stays the very file it was
  // (inode, mode, modification time). Comparing costs reads only; a step that fails leaves the
  // new file, which holds the same bytes. Returns how many came back.
  std::size_t KeepUnchanged();
  // The commit point of a run: the manifest becomes the commit record, synced.
  base::Status CommitPoint();
  // A journal's own end: the manifest goes.
  base::Status RemoveManifest();
  // Whether the manifest is still on disk.
  bool HasManifest() const;
  // Removes the journal: the manifest first (when still there), then what a commit or a
  // restore no longer needs.
  base::Status Drop();
  // Ends the lock early (the journal stays).
  void Unlock();

 private:
  DirJournal(std::string path, int fd, dev_t dev, ino_t ino);
  enum class Opened { kNone, kOpen, kChanged };
  base::Result<Opened> openLocked();
  base::Result<State> judge();
  base::Error refuse(const std::string& what) const;
  base::Status removeRest();
  void closeJournal();
  void closeAll();

  std::string path_;
  int dir_fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  int journal_fd_ = -1;
  int kept_fd_ = -1;
  int lock_fd_ = -1;
  ino_t journal_ino_ = 0;
  Manifest manifest_;
};

// Removes a directory a run created, and as many of its parents as the run made, each only
// when empty and through its parent's descriptor; nothing in them is removed. A directory
// that holds a journal is left alone, and so is one that is not the directory of identity
// (its device and inode) when that is known. Returns whether the directory is gone.
struct DirId {
  dev_t dev = 0;
  ino_t ino = 0;
};
bool RemoveCreated(const Created& created, std::optional<DirId> identity = std::nullopt);

}  // namespace vantrex::journal
