// Output directory preparation before generation and the cleanup after it: stale ".go" files
// removed, fresh ".gen.go" files of the selected tables filtered and given the ".go" name.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/regex.hpp"
#include "base/result.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

// Both work in the layout's output directory.
base::Status cleanOutputDir(const RunLayout& layout);
base::Status cleanupGeneratedFiles(const RunLayout& layout);
std::string cleanModelContent(std::string_view content);

// The pieces of the cleanup, for a caller that runs it together with the descriptor step.
// Removes the leftovers of earlier generator versions from dir, each reported.
base::Status RemoveLeftovers(const base::Dir& dir);
// Whether RemoveLeftovers removes a file of this name.
bool IsLeftoverName(std::string_view name);
// Gives dir/name its ".go" name, its text filtered.
base::Status RenameGenerated(const base::Dir& dir, const std::string& name);

}  // namespace vantrex
