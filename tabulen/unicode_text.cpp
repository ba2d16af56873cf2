/*
 * Tests UTF-8 text for being blank and lower-cases it rune by rune, with plain arithmetic for
 * ASCII and ICU's mapping for the rest.
 */
#include "tabulen/unicode_text.hpp"

#include <unicode/uchar.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace tabulen {
bool IsOnlyWhiteSpace(std::string_view text) {
  return !text.empty() && base::TrimSpace(text).empty();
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
    // The width is the input rune's; the output may differ, as U+212A (three bytes) becomes "k"
    // (one).
    text.remove_prefix(r.width);
  }
  return out;
}

}  // namespace tabulen
