/*
 * Writes text with troublesome characters as Go escapes. GoQuote and EscapeControls walk the text
 * one DecodeRune at a time, escape an invalid byte by its raw value and share AppendEscaped for
 * runes. RecordValue calls GoQuote only when NeedsQuoting finds a reason. The loops end because
 * each step removes the decoded width, which must be at least 1 for non-empty text.
 */
#include "base/quote.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first and zero-padded: 0x9B with 4 digits
// gives 009b. Bits above those digits are dropped.
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Escapes one rune as Go's strconv.appendEscapedRune does for a double-quoted literal.
void AppendEscaped(std::string& out, char32_t r) {
  // Both characters are printable, so this test must come before IsPrintRune or they would go out
  // unescaped.
  if (r == '"' || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrintRune(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHex(out, "\\x", r, 2);
  } else if (r < 0x10000) {
    AppendHex(out, "\\u", r, 4);
  } else {
    AppendHex(out, "\\U", r, 8);
  }
}

}  // namespace

bool IsPrintRune(char32_t r) {
  // ASCII is settled by range, which admits the plain space. Other spaces, such as U+00A0, reach
  // the default case below and are not printable.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const DecodedRune d = DecodeRune(text);
    if (!d.valid) {
      // There is no rune to name here, so the byte itself is shown: 0xFF becomes \xff.
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else {
      AppendEscaped(out, d.rune);
    }
    text.remove_prefix(d.width);
  }
  out.push_back('"');
  return out;
}

namespace {

bool NeedsQuoting(std::string_view s) {
  // An empty value needs quotes to be visible in the record.
  if (s.empty()) return true;
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
      // A backslash alone does not force quotes, so a\b stays bare.
      if (b < 0x20 || b == ' ' || b == '=' || b == '"') return true;
      s.remove_prefix(1);
      continue;
    }
    const DecodedRune d = DecodeRune(s);
    if (!d.valid || u_isUWhiteSpace(static_cast<UChar32>(d.rune)) || !IsPrintRune(d.rune)) {
      return true;
    }
    s.remove_prefix(d.width);
  }
  return false;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune d = DecodeRune(text);
    if (!d.valid) {
      AppendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
    } else if (d.rune < 0x20 || (d.rune >= 0x7F && d.rune < 0xA0)) {
      AppendEscaped(out, d.rune);
    } else {
      out.append(text.substr(0, d.width));
    }
    text.remove_prefix(d.width);
  }
  return out;
}

std::string RecordValue(std::string_view text) {
  return NeedsQuoting(text) ? GoQuote(text) : std::string(text);
}

}  // namespace base
