#include "vantrex/gen_config.hpp"

#include <algorithm>

#include "base/quote.hpp"

namespace vantrex {

GenConfig defaultConfig() { return GenConfig{"./app/model/dbmodel", "dbmodel", "ps_.*", {}}; }

GenConfig MergeConfig(const GenConfig& given) {
  GenConfig merged = defaultConfig();
  if (!given.OutputDir.empty()) merged.OutputDir = given.OutputDir;
  if (!given.PkgName.empty()) merged.PkgName = given.PkgName;
  if (!given.TableFilter.empty()) merged.TableFilter = given.TableFilter;
  if (!given.SelectedTables.empty()) merged.SelectedTables = given.SelectedTables;
  merged.DescriptorPackage = given.DescriptorPackage;
  merged.Descriptors = given.Descriptors;
  merged.Fields = given.Fields;
  merged.Gofmt = given.Gofmt;
  return merged;
}

std::string RenamePatternText(const std::string& alternatives) {
  return "^(" + alternatives + ")\\.gen\\.go$";
}

base::Status CheckPkgPath(const std::string& pkg) {
  bool up = false;
  for (std::size_t i = 0; i <= pkg.size();) {
    // After the last "/" find gives npos, which min turns into the end: "a/.." yields "a" (0 to 1)
    // and ".." (2 to 4), while "a..b" stays one element and passes.
    const std::size_t slash = std::min(pkg.find('/', i), pkg.size());
    up |= pkg.compare(i, slash - i, "..") == 0 && slash - i == 2;
    i = slash + 1;
  }
  if (pkg.starts_with("/") || up) {
    return base::Fail(
        "it leaves the working directory: a Go package path is relative and has no \"..\" "
        "element");
  }
  return {};
}

base::Result<base::Regex> CompileTableFilter(const std::string& filter) {
  auto re = base::Regex::Compile("^" + filter + "$");
  if (!re) return base::Wrap("invalid table filter regex " + base::GoQuote(filter), re.error());
  if (auto rename = base::Regex::Compile(RenamePatternText(filter)); !rename) {
    return base::Wrap("invalid table filter regex " + base::GoQuote(filter), rename.error());
  }
  return re;
}

}  // namespace vantrex
