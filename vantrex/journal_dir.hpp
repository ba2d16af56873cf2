// The journal of one directory: keeping its entries, reading the manifest back, and putting
// the directory back from it. The transaction over a run's directories (run_journal.hpp) is
// built from these. None of these changes passes base's change gate: they are what puts
// things back after the gate has closed.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantrex::journal {

// An entry kept by link (or, where links fail, by copy), known by the identity it had when it
// was kept, so that an entry that was never replaced is left as it is.
struct KeptEntry {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A subdirectory whose name ends in ".go": the cleanup removes an empty one of a leftover's
// name, so it is recreated with its mode.
struct KeptDir {
  std::string name;
  mode_t mode = 0;
};

struct Manifest {
  std::vector<std::string> created;  // directories the run creates, absolute, topmost first
  std::vector<KeptEntry> kept;
  std::vector<KeptDir> dirs;
};

std::string Encode(const Manifest& manifest);
std::optional<Manifest> Decode(std::string_view text);

// The journal directory inside dir.
std::string JournalOf(const std::string& dir);

// Keeps every entry of dir whose name ends in ".go" (the only names a run changes) in a new
// journal, with a manifest listing them and created, all synced, the journal locked through
// lock_fd. Returns false (and keeps nothing) when dir does not let the run make an entry at
// all: then the run cannot change anything in it either. On failure nothing is left behind.
base::Result<bool> Keep(const std::string& dir, const std::vector<std::string>& created,
                        Manifest& manifest, int& lock_fd);

// Locks dir's journal for this process until lock_fd is closed: a run that finds a journal
// locked leaves it alone, since the run that made it is still at work. Fails with
// "another run is using <dir>" then.
base::Result<int> LockJournal(const std::string& dir);

// Rewrites the manifest of dir's journal (atomically, synced).
base::Status WriteManifest(const std::string& dir, const Manifest& manifest);

// The manifest of dir's journal: nullopt when the journal has none (a keep that never
// finished, or a commit that did: either way nothing needs putting back).
base::Result<std::optional<Manifest>> ReadManifest(const std::string& dir);

// Puts dir back as the manifest lists it: replaced and removed entries return, files the run
// made there (".go" files and temporary files not in the manifest) go, and the journal is
// removed once the directory is synced.
base::Status Restore(const std::string& dir, const Manifest& manifest);

// Drops dir's journal after a commit: the manifest first (the commit point), then the rest.
base::Status Drop(const std::string& dir);

// Removes dir's journal and everything in it.
base::Status RemoveJournal(const std::string& dir);

// Removes what a run made in the directories from run_dir up to created_top, which the run
// created, and those directories where they are then empty.
void RemoveCreated(const std::string& created_top, const std::string& run_dir);

// Flushes a directory's entries to stable storage.
base::Status SyncDir(const std::string& dir);

// Whether path is dir or lies below it.
bool IsWithin(const std::string& path, const std::string& dir);

}  // namespace vantrex::journal
