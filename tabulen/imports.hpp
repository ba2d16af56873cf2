// The import fix-up of a model file: the toolchain query it depends on, the parse, the removal
// of imports that no selector uses, and the grouped import block that takes their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "golang/ast.hpp"
#include "golang/gofmt.hpp"
#include "tabulen/field_options.hpp"

namespace tabulen {

struct FixedImports {
  std::string text;     // the source with its import declarations rewritten
  golang::File parsed;  // the parse of the source as it was given
  golang::GoEnv env;    // the toolchain's answer to the query
};

// Queries `go env -json`, parses src as the file at path, and keeps the used imports only.
// Fails with the query's or the parser's error text.
base::Result<FixedImports> FixImports(const std::string& path, std::string_view src);
// The same with the toolchain's answer the run already has (a failed query fails the file with
// the query's text, as asking anew would).
base::Result<FixedImports> FixImports(const std::string& path, std::string_view src,
                                      const base::Result<golang::GoEnv>& env);

// The imports whose package name is used as a qualifier, in source order.
std::vector<GoImport> UsedImports(const golang::File& file);

// The import declaration for imports: nothing for none, else the parenthesized block with the
// standard library first, one empty line, then the rest, each group in byte order of the paths.
std::string ArrangeImports(std::vector<GoImport> imports);

// Replaces the file's import declarations in src by the block for the used imports.
std::string RewriteImports(std::string_view src, const golang::File& file);

}  // namespace tabulen
