// Unicode character classes in the sense of Go's unicode package (general categories and
// simple case mappings), for scanners and name rules that work rune by rune.
#pragma once

#include <string_view>

namespace base {

bool IsLetterRune(char32_t rune);     // categories Lu, Ll, Lt, Lm, Lo
bool IsDigitRune(char32_t rune);      // category Nd
bool IsUpperRune(char32_t rune);      // category Lu
char32_t ToLowerRune(char32_t rune);  // simple lower-case mapping, the rune itself when none
bool IsSpaceRune(char32_t rune);      // the White_Space property, as Go's unicode.IsSpace

// The text without leading and trailing white space (Go's strings.TrimSpace); an invalid
// UTF-8 sequence is never white space.
std::string_view TrimSpace(std::string_view text);

}  // namespace base
