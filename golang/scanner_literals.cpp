// Runes, interpreted and raw strings with their escapes, and both kinds of comment.
#include <fmt/format.h>

#include "golang/scanner.hpp"

namespace golang {
namespace {

// Scans the literals and comments whose opening character scanOperator has already consumed, so a
// token starts at offset_ - 1 and ch_ is the character after that. Each token scanner advances
// with next() up to its closing mark, reports problems through error() and still returns the text
// it covered, delimiters included. The text is a view into src_ unless carriage returns had to go,
// in which case keep() stores the rewritten copy.
constexpr char32_t kEof = 0xFFFFFFFF;

char32_t lower(char32_t ch) { return ch | 0x20; }
bool isDecimal(char32_t ch) { return ch >= '0' && ch <= '9'; }

// The 16 for a non-digit is no smaller than either base scanEscape uses, so its one test d >= base
// rejects wrong digits and the end of input alike.
int digitVal(char32_t ch) {
  if (isDecimal(ch)) return static_cast<int>(ch - '0');
  if (lower(ch) >= 'a' && lower(ch) <= 'f') return static_cast<int>(lower(ch) - 'a' + 10);
  return 16;
}

// Drops carriage returns; in a /*-comment one that would let "*" and "/" meet is kept.
std::string stripCR(std::string_view b, bool comment) {
  std::string c;
  c.reserve(b.size());
  for (size_t j = 0; j < b.size(); ++j) {
    const char ch = b[j];
    if (ch != '\r' ||
        (comment && c.size() > 2 && c.back() == '*' && j + 1 < b.size() && b[j + 1] == '/')) {
      c.push_back(ch);
    }
  }
  return c;
}

}  // namespace

// Starts just after the backslash. A character that stops the escape stays unread, so in '\x4' the
// second quote still closes the literal for the caller.
bool Scanner::scanEscape(char32_t quote) {
  const int start = offset_;
  int n = 0;
  unsigned base = 0;
  unsigned max = 0;
  if (ch_ == 'a' || ch_ == 'b' || ch_ == 'f' || ch_ == 'n' || ch_ == 'r' || ch_ == 't' ||
      ch_ == 'v' || ch_ == '\\' || ch_ == quote) {
    next();
    return true;
  }
  if (ch_ >= '0' && ch_ <= '7') {
    // Nothing is consumed yet, because ch_ is itself the first of the three octal digits.
    n = 3, base = 8, max = 255;
  } else if (ch_ == 'x' || ch_ == 'u' || ch_ == 'U') {
    n = ch_ == 'x' ? 2 : ch_ == 'u' ? 4 : 8;
    base = 16, max = ch_ == 'x' ? 255 : 0x10FFFF;
    next();
  } else {
    error(start, ch_ == kEof ? "escape sequence not terminated" : "unknown escape sequence");
    return false;
  }
  unsigned x = 0;
  for (; n > 0; --n, next()) {
    const unsigned d = static_cast<unsigned>(digitVal(ch_));
    if (d >= base) {
      error(offset_, ch_ == kEof ? std::string("escape sequence not terminated")
                                 : "illegal character " + RuneName(ch_) + " in escape sequence");
      return false;
    }
    x = x * base + d;
  }
  // Three octal digits can exceed a byte: \400 gives 256 and is rejected.
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    error(start, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

// A whole escape counts once in n, so '\n' gives 1, while '' gives 0 and 'ab' gives 2. Once valid
// is false, the checks here add no further message.
std::string_view Scanner::scanRune() {
  const int start = offset_ - 1;  // the opening quote
  bool valid = true;
  int n = 0;
  for (;;) {
    const char32_t ch = ch_;
    if (ch == '\n' || ch == kEof) {
      if (valid) error(start, "rune literal not terminated");
      valid = false;
      break;
    }
    next();
    if (ch == '\'') break;
    ++n;
    if (ch == '\\' && !scanEscape('\'')) valid = false;
  }
  if (valid && n != 1) error(start, "illegal rune literal");
  return src_.substr(start, offset_ - start);
}

std::string_view Scanner::scanString() {
  const int start = offset_ - 1;
  for (;;) {
    const char32_t ch = ch_;
    if (ch == '\n' || ch == kEof) {
      error(start, "string literal not terminated");
      // The newline stays unread, so the next Scan can turn it into a semicolon.
      break;
    }
    next();
    if (ch == '"') break;
    if (ch == '\\') scanEscape('"');
  }
  return src_.substr(start, offset_ - start);
}

std::string_view Scanner::scanRawString() {
  const int start = offset_ - 1;
  bool has_cr = false;
  for (;;) {
    const char32_t ch = ch_;
    if (ch == kEof) {
      error(start, "raw string literal not terminated");
      break;
    }
    next();
    if (ch == '`') break;
    if (ch == '\r') has_cr = true;
  }
  const std::string_view lit = src_.substr(start, offset_ - start);
  return has_cr ? keep(stripCR(lit, false)) : lit;
}

// The comment starts at the '/' before ch_. A line comment excludes its final newline.
std::string_view Scanner::scanComment(int& newline_offset) {
  const int start = offset_ - 1;
  int crs = 0;
  if (ch_ == '/') {
    for (next(); ch_ != '\n' && ch_ != kEof; next()) crs += ch_ == '\r';
  } else {
    bool closed = false;
    for (next(); ch_ != kEof && !closed;) {
      const char32_t ch = ch_;
      if (ch == '\r') ++crs;
      if (ch == '\n' && newline_offset < 0) newline_offset = offset_;
      next();
      closed = ch == '*' && ch_ == '/';
      if (closed) next();
    }
    if (!closed) error(start, "comment not terminated");
  }
  std::string_view lit = src_.substr(start, offset_ - start);
  if (crs > 0 && lit[1] == '/' && lit.back() == '\r') {
    lit.remove_suffix(1);  // a line ending in "\r\n"
    // With no other carriage return left, the shortened view is returned without a copy.
    --crs;
  }
  return crs > 0 ? keep(stripCR(lit, lit[1] == '*')) : lit;
}

}  // namespace golang
