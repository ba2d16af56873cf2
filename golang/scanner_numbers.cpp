// Number literals: decimal, hexadecimal, octal and binary integers, decimal and hexadecimal
// floats, imaginary literals, and the '_' separators between digits.
#include <fmt/format.h>

#include "golang/scanner.hpp"

namespace golang {
namespace {

// Scans a number in one pass, accepting more than the grammar allows and reporting what is wrong,
// so that a malformed number still comes out as one token. scanNumber reads prefix, mantissa,
// exponent and the 'i' suffix in that order, using digits() for each run of digits. Two checks
// wait until the whole text is known: digits too large for the base, and the placing of '_', which
// invalidSep works out from the finished literal.
char32_t lower(char32_t ch) { return ch | 0x20; }
bool isDecimal(char32_t ch) { return ch >= '0' && ch <= '9'; }
bool isHex(char32_t ch) { return isDecimal(ch) || (lower(ch) >= 'a' && lower(ch) <= 'f'); }

std::string litName(char prefix) {
  switch (prefix) {
    case 'x':
      return "hexadecimal literal";
    case 'o':
    case '0':
      return "octal literal";
    case 'b':
      return "binary literal";
    default:
      return "decimal literal";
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
      // In "1__2" the second '_' follows another '_', so the result is 2.
      if (p != '0') return static_cast<int>(i);
    } else if (isDecimal(static_cast<unsigned char>(d)) ||
               (x1 == 'x' && isHex(static_cast<unsigned char>(d)))) {
      d = '0';
    } else {
      // The fault lies with the '_' just passed: "1_.5" gives 1.
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  return d == '_' ? static_cast<int>(x.size()) - 1 : -1;
}

}  // namespace

// Digits of the given base and '_'; bit 0 of the result: a digit seen, bit 1: a '_' seen.
int Scanner::digits(int base, int* invalid) {
  int digsep = 0;
  if (base <= 10) {
    // Digits 8 and 9 are consumed even in base 2 or 8, and only the first one too large is noted
    // in *invalid. The caller decides later whether it matters.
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
        case 'x':
          next();
          base = 16;
          prefix = 'x';
          break;
        case 'o':
          next();
          base = 8;
          prefix = 'o';
          break;
        case 'b':
          next();
          base = 2;
          prefix = 'b';
          break;
        default:
          base = 8;
          prefix = '0';
          // Without this a plain "0" would be reported as having no digits.
          digsep = 1;
          break;  // the leading 0 is a digit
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
  // Checked before the exponent is read, since its digits must not make up for a missing mantissa,
  // as in "0x.p1".
  if ((digsep & 1) == 0) error(offset_, litName(prefix) + " has no digits");
  const char32_t e = lower(ch_);
  if (e == 'e' || e == 'p') {
    // A leading 0 alone is no obstacle here: "01e2" is a decimal float, while "0b1e2" is an error.
    if (e == 'e' && prefix != 0 && prefix != '0') {
      error(offset_,
            fmt::format("'{}' exponent requires decimal mantissa", static_cast<char>(ch_)));
    } else if (e == 'p' && prefix != 'x') {
      error(offset_,
            fmt::format("'{}' exponent requires hexadecimal mantissa", static_cast<char>(ch_)));
    }
    next();
    tok = Tok::Float;
    if (ch_ == '+' || ch_ == '-') next();
    // Exponent digits are decimal even after a hexadecimal mantissa, so no invalid digit needs
    // recording.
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
  // Only integers are held to the base: "089" reports the '8', but "089.5" and "089i" have by now
  // become Float and Imag and pass.
  if (tok == Tok::Int && invalid >= 0) {
    error(invalid, fmt::format("invalid digit '{}' in {}", lit[invalid - start], litName(prefix)));
  }
  // Bit 1 also covers a '_' in the exponent, so invalidSep walks the text only when there is a
  // separator to check.
  if ((digsep & 2) != 0) {
    const int i = invalidSep(lit);
    if (i >= 0) error(start + i, "'_' must separate successive digits");
  }
  return tok;
}

}  // namespace golang
