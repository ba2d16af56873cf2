// What a journal's manifest holds, and its text. The manifest is read back from disk, so that
// Decode is a parser of outside input: it accepts only what Encode writes.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantrex::journal {

// The largest manifest read back: far above what a model directory's entries need.
inline constexpr std::size_t kManifestLimit = 16u << 20;

// An entry kept by link, known by its identity, so that an entry never replaced is left alone.
struct KeptEntry {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A subdirectory whose name ends in ".go": the cleanup removes an empty one of a leftover's
// name, so it is made again with its mode.
struct KeptDir {
  std::string name;
  mode_t mode = 0;
};

// A directory of the run that was not there when it began, and how many levels of it (it and
// its parents) the run made.
struct Created {
  std::string path;
  int levels = 1;
};

struct Manifest {
  std::string run;  // the run's random identity, 32 hexadecimal digits
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  ino_t journal_ino = 0, kept_ino = 0, lock_ino = 0;
  // The journal that holds the run's commit point: "" when it is this one; else the path,
  // device and inode of its directory.
  std::string primary;
  dev_t primary_dev = 0;
  ino_t primary_ino = 0;
  std::vector<std::string> members;  // in the commit point's journal: every directory of the run
  std::vector<Created> created;
  std::vector<std::string> others;  // temporary-file names that D held before the run
  // The ".go" names the run writes in D, known before its first write; a restore removes only
  // these and their temporary files, never a file someone else made meanwhile.
  std::vector<std::string> planned;
  std::vector<KeptEntry> kept;
  std::vector<KeptDir> dirs;
};

std::string Encode(const Manifest& manifest);
// Fails with what is wrong ("record 3: ..."): every name one path component of its kind,
// every path absolute and clean, every number in range, nothing after the end record.
base::Result<Manifest> Decode(std::string_view text);

// Whether name is one path component: not empty, at most 255 bytes, no "/" or NUL, not "."
// or "..".
bool IsSingleName(std::string_view name);

// A name that a run may make in its directory: a ".go" file or a temporary one beside it.
bool IsRunName(std::string_view name);

// Whether name is one of planned or a temporary file of one of them.
bool IsPlannedName(const std::vector<std::string>& planned, std::string_view name);

// A new random run identity, and whether a text is one.
std::string NewRunId();
bool IsRunId(std::string_view s);

}  // namespace vantrex::journal
