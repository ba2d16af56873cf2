// Unicode classes answered by ICU's character database.
#include "base/unicode.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace base {

bool IsLetterRune(char32_t rune) {
  // Setting bit 0x20 folds an ASCII capital onto its small letter, so one range test serves both
  // cases: 'A' (0x41) becomes 0x61, while '[' (0x5B) becomes 0x7B and stays outside.
  if (rune < 0x80) return (rune | 0x20) >= 'a' && (rune | 0x20) <= 'z';
  switch (u_charType(static_cast<UChar32>(rune))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool IsDigitRune(char32_t rune) {
  if (rune < 0x80) return rune >= '0' && rune <= '9';
  return u_charType(static_cast<UChar32>(rune)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsUpperRune(char32_t rune) {
  if (rune < 0x80) return rune >= 'A' && rune <= 'Z';
  return u_charType(static_cast<UChar32>(rune)) == U_UPPERCASE_LETTER;
}

char32_t ToLowerRune(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + 0x20 : rune;
  if (rune > 0x10FFFF) return rune;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(rune)));
}

bool IsSpaceRune(char32_t rune) { return u_isUWhiteSpace(static_cast<UChar32>(rune)); }

namespace {

// Width of the white-space rune that ends text, or 0 when text does not end in one.
std::size_t trailingSpaceWidth(std::string_view text) {
  // The text must not be empty, or size() - 1 would wrap around; TrimSpace tests for that before
  // each call.
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes, as a sequence has four bytes at most. For
  // U+3000 (E3 80 80) it stops at E3.
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  const DecodedRune r = DecodeRune(text.substr(start));
  // The rune must end exactly where text ends. For a space followed by a stray 0x80 the step back
  // lands on the space, whose width of 1 falls short of the end, so nothing is trimmed.
  if (!r.valid || start + r.width != text.size() || !IsSpaceRune(r.rune)) return 0;
  return r.width;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    if (!r.valid || !IsSpaceRune(r.rune)) break;
    text.remove_prefix(r.width);
  }
  while (!text.empty()) {
    const std::size_t width = trailingSpaceWidth(text);
    if (width == 0) break;
    text.remove_suffix(width);
  }
  return text;
}

}  // namespace base
