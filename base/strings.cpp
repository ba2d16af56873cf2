/*
 * Splits, joins, trims and changes the case of text, and reads hex digits. Split and the trimming
 * functions return views into the caller's text, which must outlive them; joining and case changes
 * return new strings.
 */
#include "base/strings.hpp"

#include "base/utf8.hpp"

namespace base {
namespace {

// Serves both Join overloads. The separator goes before each piece but the first, so an empty list
// gives empty text.
template <typename Piece>
std::string joinPieces(std::span<const Piece> parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string Join(std::span<const std::string> parts, std::string_view sep) {
  return joinPieces(parts, sep);
}

std::string Join(std::span<const std::string_view> parts, std::string_view sep) {
  return joinPieces(parts, sep);
}

// cut is a set of bytes, not a prefix. Trimming "-" from "--a-" finds first and last both at 2, so
// the length is 1.
std::string_view Trim(std::string_view text, std::string_view cut) {
  const std::size_t first = text.find_first_not_of(cut);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(cut) - first + 1);
}

std::string_view TrimFunc(std::string_view text, bool (*drop)(char32_t)) {
  while (!text.empty()) {
    const DecodedRune r = DecodeRune(text);
    if (!drop(r.rune)) break;
    text.remove_prefix(r.width);
  }
  return TrimRightFunc(text, drop);
}

// Walks forward, so that an invalid byte is read the same way as TrimFunc reads it.
std::string_view TrimRightFunc(std::string_view text, bool (*drop)(char32_t)) {
  // Holds the offset just past the last kept rune. Dropping spaces from "a b  " leaves it at 3; if
  // every rune is dropped it stays 0.
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedRune r = DecodeRune(text.substr(i));
    i += r.width;
    if (!drop(r.rune)) end = i;
  }
  return text.substr(0, end);
}

// Bytes outside A to Z are untouched, so UTF-8 sequences survive and the locale plays no part.
std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Returns 0 to 15, or -1 for any other character; 'b' gives 1 + 10 = 11.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace base
