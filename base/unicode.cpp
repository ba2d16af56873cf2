// Unicode classes answered by ICU's character database.
#include "base/unicode.hpp"

#include <unicode/uchar.h>

namespace base {

bool IsLetterRune(char32_t rune) {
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

}  // namespace base
