// Column-descriptor blocks appended to model files, with the import of the module's root
// package found through the nearest go.mod.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/regex.hpp"
#include "base/result.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/model_scanner.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

// Extends the model files of the layout's output directory; cfg gives the step's settings
// (descriptors on or off, gofmt).
base::Status generateCols(const GenConfig& cfg, const RunLayout& layout);

// What every file of one descriptor step shares: the directory, the descriptor package to
// import (and its import spec: the %q form, behind the alias vantrex when the package declares
// another name), the package clause that takes a lone import, and the pattern that picks the
// files. A step without blocks visits nothing.
struct ColsStep {
  std::string dir;
  std::string module;
  std::string quoted_module;
  std::string package_name;
  base::Regex pattern;
  // The model file base names of the tables the run generated, which the step visits whatever
  // the pattern says.
  std::set<std::string, std::less<>> generated;
  bool aliased = false;
  bool enabled = true;
  // The toolchain's gofmt, when the finished files are to be formatted.
  std::string gofmt;

  // Whether the step looks at this entry of the directory's listing.
  bool Visits(const base::DirEntry& entry) const;
};

// Resolves the step's settings for the layout's output directory, failing as the step does
// before it visits any file.
base::Result<ColsStep> PrepareColsStep(const GenConfig& cfg, const RunLayout& layout);

// The step's decision for one visited file, given its text: a warning line for a file that does
// not scan, or extended set when text now holds the file to write back; neither when the file
// has no column-tagged field or already has a block.
struct ColsEdit {
  std::string warning;
  bool extended = false;
  // A failure to format the extended text; the text then stays as extended.
  base::Status formatted;
};
ColsEdit ExtendModelText(const ColsStep& step, const std::string& name, std::string& text);

// The warning line for a file the step cannot scan.
std::string ColsWarning(const std::string& name, const std::string& reason);

std::string generateColsVarBlock(const structInfo& info);
base::Result<std::string> findGoMod(const std::string& start);
// go.mod's text: a regular file (a link to one is followed) of at most kMaxGoModBytes.
inline constexpr std::size_t kMaxGoModBytes = 4 << 20;
base::Result<std::string> ReadGoMod(const std::string& gomod);
// The module path of go.mod's first module directive.
base::Result<std::string> ModulePathIn(std::string_view content, const std::string& gomod);
base::Result<std::string> readModulePath(const std::string& gomod);

}  // namespace vantrex
