// Tokens as the scanner yields them: automatic semicolons, comments, every literal form,
// UTF-8 identifiers, and the errors it reports at their offsets.
#include "golang/scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "TOK:lit" per token ("TOK" alone for operators), "; " between tokens.
std::string scanAll(std::string_view src, std::vector<std::string>* errors = nullptr) {
  // The message is prefixed with its offset so that one string comparison checks both. Without an
  // errors list the reports are dropped.
  golang::Scanner scanner(src, [&](int offset, std::string message) {
    if (errors) errors->push_back(std::to_string(offset) + " " + message);
  });
  std::string out;
  for (golang::Token t = scanner.Scan(); t.tok != golang::Tok::Eof; t = scanner.Scan()) {
    if (!out.empty()) out += " ";
    out += std::string(golang::TokString(t.tok));
    // Keywords print as the bare word even if the token carries its text.
    if (golang::IsKeyword(t.tok) || t.lit.empty()) continue;
    // An automatic semicolon carries a newline as its text, also at the end of input where the
    // source has none; "(nl)" makes it visible in the expected strings.
    out += t.lit == "\n" ? "(nl)" : "(" + std::string(t.lit) + ")";
  }
  return out;
}

TEST(Scanner, Tokens) {
  struct Case {
    const char* name;
    std::string src;
    std::string tokens;
  };
  const Case cases[] = {
      {"semicolons after line-ending tokens", "x\ny++\nreturn\n)\n]\n}\n1\n+\n",
       "IDENT(x) ;(nl) IDENT(y) ++ ;(nl) return ;(nl) ) ;(nl) ] ;(nl) } ;(nl) INT(1) ;(nl) +"},
      {"semicolon at the end of input", "x", "IDENT(x) ;(nl)"},
      {"line comment before the newline", "x // c\ny",
       "IDENT(x) COMMENT(// c) ;(nl) IDENT(y) ;(nl)"},
      {"block comment spanning lines ends the line", "x /* a\nb */ y",
       "IDENT(x) COMMENT(/* a\nb */) ;(nl) IDENT(y) ;(nl)"},
      {"block comment on one line does not", "x /* a */ y",
       "IDENT(x) COMMENT(/* a */) IDENT(y) ;(nl)"},
      {"numbers", "0 0x1F 0o17 017 0b101 1_000 1.5 .5 1e9 0x1p-2 1i 0x1.8p1i 09.5",
       "INT(0) INT(0x1F) INT(0o17) INT(017) INT(0b101) INT(1_000) FLOAT(1.5) FLOAT(.5) "
       "FLOAT(1e9) FLOAT(0x1p-2) IMAG(1i) IMAG(0x1.8p1i) FLOAT(09.5) ;(nl)"},
      {"runes and strings", "'a' '\\n' '\\x41' '\\u00e9' '\\U0001F600' \"a\\\"b\" `r\\n`",
       "CHAR('a') CHAR('\\n') CHAR('\\x41') CHAR('\\u00e9') CHAR('\\U0001F600') "
       "STRING(\"a\\\"b\") STRING(`r\\n`) ;(nl)"},
      {"carriage returns leave raw strings and comments", "`a\r\nb` // c\r\n/* d\r\ne */",
       "STRING(`a\nb`) COMMENT(// c) ;(nl) COMMENT(/* d\ne */)"},
      {"UTF-8 identifiers", "héllo 日本 _x9 ǅa",
       "IDENT(héllo) IDENT(日本) IDENT(_x9) IDENT(ǅa) ;(nl)"},
      {"operators", "&^= <<= ... <- := ~ &&", "&^= <<= ... <- := ~ &&"},
      {"keywords", "func chan interface fallthrough", "func chan interface fallthrough ;(nl)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> errors;
    EXPECT_EQ(scanAll(c.src, &errors), c.tokens);
    // The streamed part is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
  }
}

TEST(Scanner, ErrorsAtTheirOffsets) {
  struct Case {
    const char* name;
    std::string src;
    std::vector<std::string> errors;
  };
  // Offsets count bytes from 0. An error may point at the start of a literal, as for 'ab' at 0, at
  // the bad character, as for the dot at 3 in 0b1.0, or just past the end, as for 0x1.8 at 5. The
  // opening curly quote takes three bytes and x one, which puts the closing quote at 4. A byte
  // order mark is accepted at offset 0, so only the second one is reported.
  const Case cases[] = {
      {"hex float without exponent", "0x1.8", {"5 hexadecimal mantissa requires a 'p' exponent"}},
      {"binary radix point", "0b1.0", {"3 invalid radix point in binary literal"}},
      {"no digits", "0x", {"2 hexadecimal literal has no digits"}},
      {"trailing separator", "1_", {"1 '_' must separate successive digits"}},
      {"invalid code point", "'\\U00110000'", {"2 escape sequence is invalid Unicode code point"}},
      {"surrogate", "\"\\uD800\"", {"2 escape sequence is invalid Unicode code point"}},
      {"bad hex escape", "'\\xZZ'", {"3 illegal character U+005A 'Z' in escape sequence"}},
      {"two-rune literal", "'ab'", {"0 illegal rune literal"}},
      {"unterminated rune", "'a", {"0 rune literal not terminated"}},
      {"curly quote",
       "\u201Cx\u201D",
       {"0 curly quotation mark '\u201C' (use neutral '\"')",
        "4 curly quotation mark '\u201D' (use neutral '\"')"}},
      {"byte order mark inside", "\xEF\xBB\xBFx\xEF\xBB\xBF", {"4 illegal byte order mark"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> errors;
    scanAll(c.src, &errors);
    // Comparing the whole list also catches extra errors that follow from the first.
    EXPECT_EQ(errors, c.errors);
  }
}

TEST(Scanner, PositionsCountBytes) {
  golang::Scanner scanner("a\n\tbé c\n", nullptr);
  std::vector<golang::Pos> seen;
  for (golang::Token t = scanner.Scan(); t.tok != golang::Tok::Eof; t = scanner.Scan()) {
    seen.push_back(scanner.PosOf(t.offset));
  }
  const std::vector<golang::Pos> want = {{1, 1}, {1, 2}, {2, 2}, {2, 6}, {2, 7}};
  EXPECT_EQ(seen, want);
}

}  // namespace
