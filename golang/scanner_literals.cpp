// Literals and comments: numbers in every base with '_' separators, escapes, runes,
// interpreted and raw strings, and both kinds of comment.
#include <fmt/format.h>

#include "golang/scanner.hpp"

namespace golang {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

char32_t lower(char32_t ch) { return ch | 0x20; }
bool isDecimal(char32_t ch) { return ch >= '0' && ch <= '9'; }
bool isHex(char32_t ch) { return isDecimal(ch) || (lower(ch) >= 'a' && lower(ch) <= 'f'); }

int digitVal(char32_t ch) {
  if (isDecimal(ch)) return static_cast<int>(ch - '0');
  if (lower(ch) >= 'a' && lower(ch) <= 'f') return static_cast<int>(lower(ch) - 'a' + 10);
  return 16;
}

std::string litName(char prefix) {
  switch (prefix) {
    case 'x': return "hexadecimal literal";
    case 'o': case '0': return "octal literal";
    case 'b': return "binary literal";
    default: return "decimal literal";
  }
}

// Index of the first '_' in a number literal that does not separate two digits, or -1.
int invalidSep(std::string_view x) {
  char x1 = ' ';
  char d = '.';  // previous class: '_', '0' for a digit, '.' for anything else
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = static_cast<char>(lower(static_cast<unsigned char>(x[1])));
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      d = '0';  // a prefix counts as a digit
      i = 2;
    }
  }
  for (; i < x.size(); ++i) {
    const char p = d;
    d = x[i];
    if (d == '_') {
      if (p != '0') return static_cast<int>(i);
    } else if (isDecimal(static_cast<unsigned char>(d)) || (x1 == 'x' && isHex(static_cast<unsigned char>(d)))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  return d == '_' ? static_cast<int>(x.size()) - 1 : -1;
}

// Drops carriage returns; in a /*-comment one that would let "*" and "/" meet is kept.
std::string stripCR(std::string_view b, bool comment) {
  std::string c;
  c.reserve(b.size());
  for (size_t j = 0; j < b.size(); ++j) {
    const char ch = b[j];
    if (ch != '\r' || (comment && c.size() > 2 && c.back() == '*' && j + 1 < b.size() && b[j + 1] == '/')) {
      c.push_back(ch);
    }
  }
  return c;
}

}  // namespace

// Digits of the given base and '_'; bit 0 of the result: a digit seen, bit 1: a '_' seen.
int Scanner::digits(int base, int* invalid) {
  int digsep = 0;
  if (base <= 10) {
    const char32_t max = static_cast<char32_t>('0' + base);
    for (; isDecimal(ch_) || ch_ == '_'; next()) {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && invalid != nullptr && *invalid < 0) {
        *invalid = offset_;
      }
      digsep |= ds;
    }
  } else {
    for (; isHex(ch_) || ch_ == '_'; next()) digsep |= ch_ == '_' ? 2 : 1;
  }
  return digsep;
}

Tok Scanner::scanNumber(std::string_view& lit) {
  const int start = offset_;
  Tok tok = Tok::Illegal;
  int base = 10;
  char prefix = 0;
  int digsep = 0;
  int invalid = -1;
  if (ch_ != '.') {
    tok = Tok::Int;
    if (ch_ == '0') {
      next();
      switch (lower(ch_)) {
        case 'x': next(); base = 16; prefix = 'x'; break;
        case 'o': next(); base = 8; prefix = 'o'; break;
        case 'b': next(); base = 2; prefix = 'b'; break;
        default: base = 8; prefix = '0'; digsep = 1; break;  // the leading 0 is a digit
      }
    }
    digsep |= digits(base, &invalid);
  }
  if (ch_ == '.') {
    tok = Tok::Float;
    if (prefix == 'o' || prefix == 'b') error(offset_, "invalid radix point in " + litName(prefix));
    next();
    digsep |= digits(base, &invalid);
  }
  if ((digsep & 1) == 0) error(offset_, litName(prefix) + " has no digits");
  const char32_t e = lower(ch_);
  if (e == 'e' || e == 'p') {
    if (e == 'e' && prefix != 0 && prefix != '0') {
      error(offset_, fmt::format("'{}' exponent requires decimal mantissa", static_cast<char>(ch_)));
    } else if (e == 'p' && prefix != 'x') {
      error(offset_, fmt::format("'{}' exponent requires hexadecimal mantissa", static_cast<char>(ch_)));
    }
    next();
    tok = Tok::Float;
    if (ch_ == '+' || ch_ == '-') next();
    const int ds = digits(10, nullptr);
    digsep |= ds;
    if ((ds & 1) == 0) error(offset_, "exponent has no digits");
  } else if (prefix == 'x' && tok == Tok::Float) {
    error(offset_, "hexadecimal mantissa requires a 'p' exponent");
  }
  if (ch_ == 'i') {
    tok = Tok::Imag;
    next();
  }
  lit = src_.substr(start, offset_ - start);
  if (tok == Tok::Int && invalid >= 0) {
    error(invalid, fmt::format("invalid digit '{}' in {}", lit[invalid - start], litName(prefix)));
  }
  if ((digsep & 2) != 0) {
    const int i = invalidSep(lit);
    if (i >= 0) error(start + i, "'_' must separate successive digits");
  }
  return tok;
}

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
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    error(start, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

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
    --crs;
  }
  return crs > 0 ? keep(stripCR(lit, lit[1] == '*')) : lit;
}

}  // namespace golang
