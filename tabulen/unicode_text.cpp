#include "tabulen/unicode_text.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace tabulen {
namespace {

// Width of the character that ends at byte position end, or 0 when it is not White_Space.
// Walks back over continuation bytes; an invalid sequence never counts as space.
std::size_t trailingSpaceWidth(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const base::DecodedRune r = base::DecodeRune(text.substr(start, end - start));
  if (!r.valid || start + r.width != end || !IsWhiteSpace(r.rune)) return 0;
  return r.width;
}

}  // namespace

bool IsWhiteSpace(char32_t rune) { return u_isUWhiteSpace(static_cast<UChar32>(rune)); }

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    if (!r.valid || !IsWhiteSpace(r.rune)) break;
    text.remove_prefix(r.width);
  }
  while (!text.empty()) {
    const std::size_t width = trailingSpaceWidth(text, text.size());
    if (width == 0) break;
    text.remove_suffix(width);
  }
  return text;
}

bool IsOnlyWhiteSpace(std::string_view text) {
  return !text.empty() && TrimWhiteSpace(text).empty();
}

std::string LowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    if (r.rune < 0x80) {
      out.push_back(static_cast<char>(r.rune >= 'A' && r.rune <= 'Z' ? r.rune + 32 : r.rune));
    } else {
      base::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(r.rune))));
    }
    text.remove_prefix(r.width);
  }
  return out;
}

}  // namespace tabulen
