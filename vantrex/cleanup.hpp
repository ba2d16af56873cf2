// Output directory preparation before generation and the cleanup after it: stale ".go" files
// removed, fresh ".gen.go" files of the selected tables filtered and given the ".go" name.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "vantrex/gen_config.hpp"

namespace vantrex {

// The directory the post-processing works in: "./" put in front when missing, then absolute.
base::Result<std::string> workDirOf(const GenConfig& cfg);

base::Status cleanOutputDir(const GenConfig& cfg);
base::Status cleanupGeneratedFiles(const GenConfig& cfg);
std::string cleanModelContent(std::string_view content);

}  // namespace vantrex
