// A run's changes to its directories as one transaction. The journal is the tool's own private
// state: it acts only on a journal it can prove it wrote for that very directory, and only ever
// inside the run's directories. One directory's journal is journal_dir.hpp, its manifest
// journal_manifest.hpp, its file steps journal_steps.hpp; the recovery of interrupted runs is
// journal_recovery.hpp.
//
// Kept: before the first change, in each directory the run may change (the output directory,
//   and the model directory where that is another one), every non-directory ".go" entry (the
//   only names a run removes or replaces) is hard-linked into .vantrex-journal/kept/ on the
//   same file system. The manifest, written last and synced, lists them by identity, the ".go"
//   subdirectories with their modes, the temporary-file names already there, and the
//   directories the run will create. It and the lock file carry the directory's device and
//   inode and a random run identity. A file that only a copy could keep (another user's file,
//   a file system without links) is refused before anything changes: a copy would come back
//   with a new owner and inode and its other links cut.
// Commit point: the manifest of the run's first journal. Its removal commits the whole run;
//   the other journals (which name it) go after it, then its own rest. A journal whose commit
//   point no longer holds its run's manifest belongs to a committed run and is dropped, so that
//   a crash between two directories never leaves one committed and the other put back.
// Plan: before the first write, the names the run writes (its tables' ".gen.go" and ".go" files)
//   are added to every manifest; a directory the run creates to write into gets its journal
//   first.
// Rollback and recovery: every directory comes back from its journal (the others before the
//   commit point's): kept entries that were replaced or removed return, and only the planned
//   names (and their temporary files) that were not there when it began are removed; a file
//   someone made after a crash stays. Then the directories the run created go, each only when
//   empty, through its parent's descriptor. A journal a killed run left is finished or undone
//   before the next run in that directory connects to the server.
// Proven only: recovery changes a directory only when it holds a verified journal of its own
//   of the run it finishes or undoes (or is a directory of the recovering run itself, for an
//   empty directory the killed run created); a directory that another journal merely names is
//   looked at, never changed. A journal a live run holds is waited for a moment and judged only
//   once its lock is held; while the run goes on, the message says that another run is using
//   the directory, which no refusal of an interrupted run's journal says.
// Refused, with nothing changed and a message that names the journal and how to discard it:
//   a journal, kept/, lock or manifest that is a symbolic link, of the wrong kind, not owned by
//   the running user or writable by others; an entry no run writes there; a lock or manifest
//   made for another directory or journal (copied, committed or planted); a damaged, oversized
//   or other-version manifest (version 2 lacked the planned names); a directory or a name no
//   run keeps inside kept/; a name that is not one path component; a kept file that is
//   missing. Every journal a recovery would touch is verified before any of them changes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "vantrex/journal_dir.hpp"

namespace vantrex {

using journal::kJournalDirName;

class RunTransaction {
 public:
  virtual ~RunTransaction() = default;

  // Before the first change: finishes or undoes what an interrupted run left (saying on
  // standard error which directories it put back), then keeps the files of every directory.
  // On failure nothing has changed.
  virtual base::Status Begin() = 0;

  // After the output directory is prepared: a directory that the run had to create gets its
  // journal now, so that a crash from here on is undone too.
  virtual base::Status DirsReady() = 0;

  // Before the run's first write, once it knows the files it writes: their names (each one
  // path component, such as "users.gen.go" and "users.go") go into every journal, so that a
  // rollback or a recovery removes only these and their temporary files, never a file the run
  // did not make. A directory of the run that is still missing and that the run writes into
  // is created here (as the generator would, 0777 before the umask) and gets its journal.
  virtual base::Status Plan(const std::vector<std::string>& names) = 0;

  // After the last change: makes everything written durable, then commits and drops the
  // journals. A failure before the commit point leaves the run to be put back.
  virtual base::Status Commit() = 0;

  // Puts every directory back as it was at Begin and removes what the run created. Returns
  // the line that says so (or that says what could not be put back), "" when already done.
  virtual std::string Rollback() = 0;

  // Before the commit, for a file the run is about to write into dir (one of its directories)
  // under name: when the file the run kept under that name holds exactly bytes, it comes back
  // in place instead (no write, no link, no sync: it is on the disk already) and true is
  // returned; false when there is none, or it differs, and the run writes the file itself. Safe
  // to call from several threads.
  virtual bool PutBackUnchanged(const std::string& dir, const std::string& name,
                                std::string_view bytes) {
    (void)dir;
    (void)name;
    (void)bytes;
    return false;
  }
};

struct OpenedDirs;

// A transaction over dirs, absolute and clean, the output directory first (then the model
// directory); a directory given twice is kept once. With opened (the run layout's), every
// directory the run holds is journalled, made and synced through the descriptor held there,
// never through its name again; one the journal opens or makes itself is put there for the
// steps after it.
std::unique_ptr<RunTransaction> NewRunJournal(std::vector<std::string> dirs,
                                              std::shared_ptr<OpenedDirs> opened = nullptr);

// Finishes or undoes what an interrupted run left in dirs (and in the other directories of
// that run, which its verified journals name, where each holds a verified journal of that run
// of its own), saying on standard error which directories it put back. Changes nothing when a
// journal fails verification.
base::Status RecoverInterrupted(const std::vector<std::string>& dirs);

// What a stop signal found.
struct Abandoned {
  enum class Kind {
    NoRun,     // no change has begun: the process may end at once
    Restored,  // the active run was put back; note says so
    Finished,  // the run has already committed or been put back: let it end by itself
  };
  Kind kind = Kind::NoRun;
  std::string note;
};

// For a stop signal, from any thread: waits for the file changes in flight, keeps every later
// one from happening, and puts the active run's directories back.
Abandoned AbandonActiveRun();

}  // namespace vantrex
