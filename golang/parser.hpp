// Parses one Go source file of the current language (generics included) into the small tree of
// ast.hpp. Errors read as the Go toolchain writes them: "path:line:col: message", the first
// error followed by " (and N more errors)" when there are more; as the toolchain does, only the
// first error of a line counts and counting stops after ten errors. The error named first is
// the leftmost one found, as `gofmt -e` lists it.
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "golang/ast.hpp"

namespace golang {

base::Result<File> ParseFile(std::string_view path, std::string_view src);

}  // namespace golang
