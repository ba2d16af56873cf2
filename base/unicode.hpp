// Unicode character classes in the sense of Go's unicode package (general categories and
// simple case mappings), for scanners and name rules that work rune by rune.
#pragma once

namespace base {

bool IsLetterRune(char32_t rune);  // categories Lu, Ll, Lt, Lm, Lo
bool IsDigitRune(char32_t rune);   // category Nd
bool IsUpperRune(char32_t rune);   // category Lu
char32_t ToLowerRune(char32_t rune);  // simple lower-case mapping, the rune itself when none

}  // namespace base
