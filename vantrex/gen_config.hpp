// The settings of one generation run and their defaults.
#pragma once

#include <string>
#include <vector>

#include "base/regex.hpp"
#include "base/result.hpp"

namespace vantrex {

struct GenConfig {
  std::string OutputDir;
  std::string PkgName;
  std::string TableFilter;
  std::vector<std::string> SelectedTables;
  bool operator==(const GenConfig&) const = default;
};

GenConfig defaultConfig();

// defaultConfig with every non-empty field of given put over it.
GenConfig MergeConfig(const GenConfig& given);

// The table filter as table names are matched against it: anchored at both ends. Fails with
// "invalid table filter regex %q: <compile error>".
base::Result<base::Regex> CompileTableFilter(const std::string& filter);

}  // namespace vantrex
