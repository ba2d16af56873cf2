// The bounds a project file is held to before the TOML parser reads it. The parser builds and
// frees its tree recursively, so a file that nests deep enough (a dotted key or a table header
// of thousands of parts fits in a few kilobytes) would end the process with a stack overflow
// instead of an error. A small scan that knows TOML's lexical syntax (comments, basic and
// literal strings, their multi-line forms, quoted and dotted keys, table headers, arrays,
// inline tables) measures the depth of every key and value and the length of every key first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace cli {

// How deep the tree may nest: each part of a table header or dotted key, each array and each
// inline table is one level. Real project files nest three or four levels.
inline constexpr int kMaxTomlDepth = 64;
// The longest key, as written (quotes and dots included).
inline constexpr std::size_t kMaxTomlKeyBytes = 4096;

// Fails with "PATH:LINE:COL: ..." (columns count code points, as the parser's own errors do)
// at the first key or value beyond the bounds. A file that is not valid TOML may pass: the
// parser reports it, and stops at its first error before it would nest any deeper.
base::Status CheckTomlBounds(std::string_view text, const std::string& path);

}  // namespace cli
