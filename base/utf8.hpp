// UTF-8 decoding in Go's manner: an invalid sequence decodes as U+FFFD with width 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct DecodedRune {
  char32_t rune;
  std::size_t width;  // bytes consumed, at least 1 unless the input is empty
  bool valid;         // false for an invalid or truncated sequence
};

// Decodes the rune at the start of text. Empty input gives {kRuneError, 0, false}.
DecodedRune DecodeRune(std::string_view text);

// Appends the UTF-8 encoding of rune to out (U+FFFD for surrogates and out-of-range values).
void AppendRune(std::string& out, char32_t rune);

}  // namespace base
