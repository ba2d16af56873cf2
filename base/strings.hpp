// Small text helpers shared by every layer: splitting, joining, trimming by a set of bytes or by
// a test on code points, ASCII case and hex digits. Prefix and suffix tests are std::string_view's
// own starts_with and ends_with.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The pieces of text between the separators: n separators give n + 1 pieces, so a separator at
// the end yields a last, empty piece and empty text one empty piece (Go's strings.Split).
std::vector<std::string_view> Split(std::string_view text, char sep);

// The parts with sep between each two.
std::string Join(std::span<const std::string> parts, std::string_view sep);
std::string Join(std::span<const std::string_view> parts, std::string_view sep);

// The text without the leading and trailing bytes that are in cut (Go's strings.Trim with a cut
// set of ASCII characters).
std::string_view Trim(std::string_view text, std::string_view cut);

// The text without the leading (TrimFunc: and trailing) code points for which drop is true. An
// invalid byte is one U+FFFD of its own (Go's strings.TrimFunc and TrimRightFunc).
std::string_view TrimFunc(std::string_view text, bool (*drop)(char32_t));
std::string_view TrimRightFunc(std::string_view text, bool (*drop)(char32_t));

// The text with its ASCII letters in lower (upper) case; every other byte as it is.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// The value of a hexadecimal digit of either case; -1 for any other byte.
int HexDigitValue(char c);

}  // namespace base
