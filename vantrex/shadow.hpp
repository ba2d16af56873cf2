// The shadow that -check runs in: a private copy, outside the working tree, of the directories
// a run may change (the output directory and the model directory), laid out below the shadow's
// root at the same absolute paths. The run's steps are the same as a real run's; they find and
// make the directories below the root's descriptor instead of at their names (OpenedDirs::Below),
// so that lines and errors name the real directories while only the copy changes. The real tree
// is only read; the copy lives in a temporary directory that no other user can change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

class Shadow {
 public:
  // Mirrors what a run in layout may change or read, below a new root in the temporary
  // directory ($TMPDIR, else /tmp; never inside the working directory or the run's
  // directories). Fails, leaving nothing, when a directory holds the journal of an
  // interrupted run (a real run puts that back first) or cannot be read.
  static base::Result<std::unique_ptr<Shadow>> Create(const RunLayout& layout);
  ~Shadow();  // leaves the shadow and removes it

  Shadow(const Shadow&) = delete;
  Shadow& operator=(const Shadow&) = delete;

  // The directories the run may change, as real absolute paths, the output directory first.
  const std::vector<std::string>& Dirs() const { return dirs_; }
  // The real working directory.
  const std::string& WorkDir() const { return work_dir_; }
  // Where the shadow holds the real path.
  std::string Twin(const std::string& real) const { return root_ + real; }
  // The shadow's root, which holds every directory of the run at its absolute path below it:
  // the run works below it (OpenedDirs::Below), through its descriptor.
  base::Result<base::Dir> Root() const;

 private:
  Shadow() = default;

  std::string root_;
  std::string work_dir_;
  std::vector<std::string> dirs_;
};

// For a stop signal, which ends the process next: removes the shadow that is there, if any.
void DropShadowAtStop();

}  // namespace vantrex
