// What a run would change, told by comparing the real directories with the shadow it ran in:
// one line per model file that would be created, changed or removed, then a unified diff per
// changed file, with paths relative to the working directory.
#pragma once

#include <string>

#include "base/result.hpp"
#include "vantrex/shadow.hpp"

namespace vantrex {

struct CheckReport {
  std::string text;  // "" when nothing would change
  bool changed = false;
};

// Compares every ".go" entry (the only names a run changes) of the shadow's directories with
// its real counterpart: kind, bytes, mode and a link's target.
base::Result<CheckReport> CompareWithShadow(const Shadow& shadow);

// path relative to dir, both absolute and clean ("../x" where it lies outside).
std::string RelativePath(const std::string& path, const std::string& dir);

}  // namespace vantrex
