#include "vantrex/post_text.hpp"

#include "base/utf8.hpp"

namespace vantrex {
namespace {

// The runes with the Unicode White_Space property, as Go's unicode.IsSpace lists them.
bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Width of the white-space rune that ends text, or 0 when text does not end in one.
std::size_t trailingSpaceWidth(std::string_view text) {
  for (std::size_t width = 1; width <= 4 && width <= text.size(); ++width) {
    const base::DecodedRune d = base::DecodeRune(text.substr(text.size() - width));
    if (d.valid && d.width == width) return isSpaceRune(d.rune) ? width : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const base::DecodedRune d = base::DecodeRune(text);
    if (!d.valid || !isSpaceRune(d.rune)) break;
    text.remove_prefix(d.width);
  }
  while (const std::size_t width = trailingSpaceWidth(text)) text.remove_suffix(width);
  return text;
}

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string joinAlternatives(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined.push_back('|');
    joined += names[i];
  }
  return joined;
}

}  // namespace vantrex
