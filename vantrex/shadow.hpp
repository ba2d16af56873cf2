// The shadow that -check runs in: a private copy, outside the working tree, of the directories
// a run may change (the output directory and the model directory) and of the go.mod the run
// reads above them, laid out below the shadow's root at the same absolute paths. While the
// shadow is entered, the process works in it: its working directory is the twin of the real
// one, so every path the run derives lies in the shadow, and the lines written meanwhile have
// the root taken out, so they name the real paths. The real tree is only read.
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

  // Moves the process into the shadow (working directory and written lines), and back.
  base::Status Enter();
  void Leave();

  // The directories the run may change, as real absolute paths, the output directory first.
  const std::vector<std::string>& Dirs() const { return dirs_; }
  // The real working directory.
  const std::string& WorkDir() const { return work_dir_; }
  // Where the shadow holds the real path.
  std::string Twin(const std::string& real) const { return root_ + real; }
  // The layout of the run in the shadow: every path of the real one, in its twin.
  RunLayout Inside(const RunLayout& real) const;

 private:
  Shadow() = default;

  std::string root_;
  std::string work_dir_;
  std::vector<std::string> dirs_;
  bool entered_ = false;
};

// For a stop signal, which ends the process next: removes the shadow that is there, if any.
void DropShadowAtStop();

}  // namespace vantrex
