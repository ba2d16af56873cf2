// Output directory preparation before generation and the cleanup after it: stale ".go" files
// removed, fresh ".gen.go" files of the selected tables filtered and given the ".go" name.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "base/result.hpp"
#include "vantrex/gen_config.hpp"

namespace vantrex {

// The directory the post-processing works in: "./" put in front when missing, then absolute.
base::Result<std::string> WorkDirOf(const GenConfig& cfg);

base::Status cleanOutputDir(const GenConfig& cfg);
base::Status cleanupGeneratedFiles(const GenConfig& cfg);
std::string cleanModelContent(std::string_view content);

// The pieces of the cleanup, for a caller that runs it together with the descriptor step.
// Removes the leftovers of earlier generator versions from dir, each reported.
base::Status RemoveLeftovers(const std::string& dir);
// Whether RemoveLeftovers removes a file of this name.
bool IsLeftoverName(std::string_view name);
// The fresh file names that get their ".go" name: those the pattern of the selected names or
// the filter matches, and the file of every table the run generated.
struct RenamePattern {
  base::Regex pattern;
  std::set<std::string, std::less<>> generated;  // "<model file name>.gen.go"

  bool Match(std::string_view name) const;
};
base::Result<RenamePattern> RenamePatternFor(const GenConfig& cfg);
// The model file base names of the tables the run generated, as the generator names them.
std::set<std::string, std::less<>> GeneratedFileNames(const GenConfig& cfg);
// The ".go" name of a fresh file: its name without the final ".gen.go", plus ".go".
std::string RenamedName(const std::string& name);
// Gives dir/name its ".go" name, its text filtered.
base::Status RenameGenerated(const std::string& dir, const std::string& name);

}  // namespace vantrex
