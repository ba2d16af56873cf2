// The project file, vantrex.toml: what a team shares about its runs (paths, filter, type
// overrides, field styles, the descriptor package, formatting). It is found beside go.mod or
// named with -config, read as outside input (a regular file of bounded size; the one found is
// never read through a symbolic link) and parsed with toml++. Every error names the file, line
// and column; an unknown key is one. The DSN is never read from it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "tabulen/field_options.hpp"

namespace cli {

inline constexpr const char* kProjectFileName = "vantrex.toml";

// Where a value is written in the file, counted from 1 (0: not in the file).
struct FilePosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

struct ProjectFile {
  std::string path;
  // The directory that the file's relative paths start from: the file's own, absolute, with
  // its links resolved ("" until LoadProjectFile has found the file).
  std::string dir;
  std::optional<std::string> out;
  std::optional<std::string> pkg;
  std::optional<std::string> filter;
  // PostgreSQL: the schema whose tables the run reads (else the DSN's search_path, else
  // current_schema()). A MySQL run ignores it.
  std::optional<std::string> schema;
  FilePosition out_at;
  FilePosition pkg_at;
  // The line of each [columns] key, for the warning about a key that names no column.
  std::map<std::string, std::size_t> column_lines;
  tabulen::FieldOptions fields;
  std::optional<std::string> descriptor_package;
  bool descriptors = true;
  bool gofmt = false;
};

// Parses text as the project file at path.
base::Result<ProjectFile> ParseProjectFile(std::string_view text, const std::string& path);

// The project file of this run: the one named (explicit not empty; relative to the working
// directory), else vantrex.toml beside the go.mod at or above the working directory, else none.
base::Result<std::optional<ProjectFile>> LoadProjectFile(const std::string& explicit_path);

}  // namespace cli
