// Naming rules: database names to Go identifiers and file names.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tabulen {

std::string structNameOf(std::string_view table);
std::string fieldNameOf(std::string_view column);
std::string singularOf(std::string_view text);
std::string exportedName(std::string_view text);
// An empty struct name is rejected with "model name cannot contains invalid character".
base::Status checkStructName(std::string_view name);
// The table name with each character replaced by its simple lower-case mapping.
std::string fileBaseNameOf(std::string_view table);
// "TableName" + struct name.
std::string tableNameConstOf(std::string_view struct_name);

}  // namespace tabulen
