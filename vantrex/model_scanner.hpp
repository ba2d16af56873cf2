// Reads a written model file back: the struct it declares, its table name and the fields
// whose GORM tag names a column.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "golang/ast.hpp"

namespace vantrex {

struct fieldInfo {
  std::string GoName;
  std::string ColName;
};

struct structInfo {
  std::string Name;
  std::string Table;
  std::string TableConst;
  std::vector<fieldInfo> Fields;
  std::string FilePath;
};

// nullopt (and no error) when the file declares no struct type.
base::Result<std::optional<structInfo>> parseModelFile(const std::string& path);
// The same reading of a file already parsed, for a caller that holds the text anyway.
std::optional<structInfo> ScanParsedModel(const golang::File& file, const std::string& path);
std::string parseColumnTag(std::string_view tag);
std::string toSnakeCase(std::string_view name);

}  // namespace vantrex
