// The settings of one generation run and their defaults.
#pragma once

#include <string>
#include <vector>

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

}  // namespace vantrex
