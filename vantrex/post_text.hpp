// Text helpers of the post-processing: white space in Go's sense (unicode.IsSpace), used to
// recognise lines of model files and go.mod, and the alternation of table names in patterns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrex {

// The text without leading and trailing white space; invalid UTF-8 is never trimmed.
std::string_view trimSpace(std::string_view text);

// Whether the text is empty or holds only white space.
bool isBlank(std::string_view text);

bool endsWith(std::string_view text, std::string_view suffix);

// The names joined with "|", unescaped: a "." in a name matches any character.
std::string joinAlternatives(const std::vector<std::string>& names);

}  // namespace vantrex
