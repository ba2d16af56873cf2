// A run's changes to its directories as one transaction. Before the first change, the ".go"
// entries (the only ones a run changes) of each directory the run may change (the output directory,
// and the model directory where that is another one) are kept by hard link in a hidden journal
// directory inside it, on the same file system, with a manifest synced to disk. A failed or stopped
// run puts every directory back (same files, bytes and modes) and removes what it created; a
// successful run syncs what it wrote and only then drops the journal. A journal that a killed run
// left behind is put back by the next run in that directory before anything else happens.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantrex {

// The journal's directory inside a kept directory. The Go toolchain ignores names that begin
// with "."; the cleanup leaves directories alone and no rename pattern ends in it.
inline constexpr const char* kJournalDirName = ".vantrex-journal";

class RunTransaction {
 public:
  virtual ~RunTransaction() = default;

  // Before the first change: puts back what an interrupted run left (saying so on standard
  // error), then keeps the files of every directory. On failure nothing has changed.
  virtual base::Status Begin() = 0;

  // After the output directory is prepared: a directory that the run had to create gets its
  // journal now, so that a crash from here on is undone too.
  virtual base::Status DirsReady() = 0;

  // After the last change: makes everything written durable, then drops the journal.
  virtual base::Status Commit() = 0;

  // Puts every directory back as it was at Begin and removes what the run created. Returns
  // the line that says so (or that says what could not be put back), "" when already done.
  virtual std::string Rollback() = 0;
};

// A transaction over dirs, absolute and clean, the output directory first; a directory given
// twice is kept once.
std::unique_ptr<RunTransaction> NewRunJournal(std::vector<std::string> dirs);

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
