// Column-descriptor blocks appended to model files, with the import of the module's root
// package found through the nearest go.mod.
#pragma once

#include <string>

#include "base/result.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/model_scanner.hpp"

namespace vantrex {

base::Status generateCols(const GenConfig& cfg);
std::string generateColsVarBlock(const structInfo& info);
base::Result<std::string> findGoMod(const std::string& start);
base::Result<std::string> readModulePath(const std::string& gomod);

}  // namespace vantrex
