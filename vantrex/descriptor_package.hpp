// The package that the column-descriptor blocks import under the name vantrex: where it lives
// (the module root, or the package the project file names) and the check that it declares
// what the blocks use, so that a run never ends well over files that cannot compile.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

struct DescriptorPackage {
  std::string ImportPath;
  std::string Name;  // what its package clause declares
  std::string Dir;   // absolute
};

// In the module of the output directory, finds the descriptor package the layout names, then
// checks with the Go parser that its files form one importable package that declares
// `type Field struct` and `func (Field) Set(string, string) Field`. nullopt when no go.mod with
// a module line lies at or above the output directory: the descriptor step reports that itself,
// as it always has. Every failure names what is missing and the two ways out.
base::Result<std::optional<DescriptorPackage>> CheckDescriptorPackage(const RunLayout& layout);

// What the Go files of dir that the go command builds declare, read as the check reads them:
// each package name with the first file that declares it, and whether any declares a type
// Field. A directory that does not exist declares nothing.
struct PackageDeclarations {
  std::map<std::string, std::string> packages;
  bool declares_field = false;
};
base::Result<PackageDeclarations> ReadPackageDeclarations(const std::string& dir);

// The checked package as the layout carries it to the descriptor step.
void UseDescriptorPackage(RunLayout& layout, const DescriptorPackage& package);

// The import spec for the blocks: the quoted path, with the alias vantrex in front when the
// package declares another name.
std::string DescriptorImportSpec(const std::string& import_path, const std::string& name);

}  // namespace vantrex
