/*
 * Stateless string helpers; the blank test is built on the trim.
 */
#include "vantrex/post_text.hpp"

#include "base/unicode.hpp"

namespace vantrex {
std::string_view trimSpace(std::string_view text) { return base::TrimSpace(text); }

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

bool endsWith(std::string_view text, std::string_view suffix) {
  // Size is checked first: a longer suffix would wrap the subtraction and make substr throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string joinAlternatives(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // No leading "|", which would add an empty alternative.
    if (i > 0) joined.push_back('|');
    joined += names[i];
  }
  return joined;
}

}  // namespace vantrex
