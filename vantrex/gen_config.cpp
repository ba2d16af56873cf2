#include "vantrex/gen_config.hpp"

namespace vantrex {

GenConfig defaultConfig() { return GenConfig{"./app/model/dbmodel", "dbmodel", "ps_.*", {}}; }

GenConfig MergeConfig(const GenConfig& given) {
  GenConfig merged = defaultConfig();
  if (!given.OutputDir.empty()) merged.OutputDir = given.OutputDir;
  if (!given.PkgName.empty()) merged.PkgName = given.PkgName;
  if (!given.TableFilter.empty()) merged.TableFilter = given.TableFilter;
  if (!given.SelectedTables.empty()) merged.SelectedTables = given.SelectedTables;
  return merged;
}

}  // namespace vantrex
