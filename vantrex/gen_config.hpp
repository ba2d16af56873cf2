// The settings of one generation run and their defaults.
#pragma once

#include <string>
#include <vector>

#include "base/regex.hpp"
#include "base/result.hpp"
#include "tabulen/field_options.hpp"

namespace vantrex {

struct GenConfig {
  std::string OutputDir;
  std::string PkgName;
  std::string TableFilter;
  std::vector<std::string> SelectedTables;
  // The package the descriptor blocks import under the name vantrex, from the project file
  // ("" for the module root).
  std::string DescriptorPackage;
  // Without descriptor blocks the step touches no file and needs no go.mod.
  bool Descriptors = true;
  // The mapping's type overrides and styles, for the generator.
  tabulen::FieldOptions Fields;
  // The finished files formatted as gofmt formats them (the blocks are appended as plain text).
  bool Gofmt = false;
  bool operator==(const GenConfig&) const = default;
};

GenConfig defaultConfig();

// defaultConfig with every non-empty text and list of given put over it; the descriptor
// settings are taken from given as they are.
GenConfig MergeConfig(const GenConfig& given);

// A package path names a directory inside the working directory: never absolute, no ".."
// element. Fails with "it leaves the working directory: ...".
base::Status CheckPkgPath(const std::string& pkg);

// The table filter as table names are matched against it: anchored at both ends. Fails with
// "invalid table filter regex %q: <compile error>", also for a filter that compiles so but not
// inside the rename pattern (a leading "*" is "^*$" here, "^(*)..." there): every pattern the
// run builds from the filter compiles, or the run stops before it matches a table.
base::Result<base::Regex> CompileTableFilter(const std::string& filter);

// The pattern of the fresh file names that get their ".go" name, over alternatives (the filter
// or the selected names joined with "|"), inserted as they are.
std::string RenamePatternText(const std::string& alternatives);

}  // namespace vantrex
