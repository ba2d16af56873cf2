// Go's lexical scanner: tokens with automatic semicolons, comments kept as tokens, literals
// checked, carriage returns removed from raw strings and comments. Errors go to a handler with
// their byte offset; the scanner itself never stops early.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "golang/ast.hpp"
#include "golang/token.hpp"

namespace golang {

struct Token {
  Tok tok = Tok::Eof;
  int offset = 0;        // byte offset of the token's first byte
  int end = 0;           // byte offset just after the token (== offset for an implied ";")
  std::string_view lit;  // literal, identifier or comment text; ";" or "\n" for semicolons
};

class Scanner {
 public:
  using ErrorHandler = std::function<void(int offset, std::string message)>;

  // src must outlive the scanner and every token it returns.
  Scanner(std::string_view src, ErrorHandler on_error);

  Token Scan();

  // Line and column of an offset the scanner has already passed.
  Pos PosOf(int offset) const;

 private:
  void next();
  char32_t peek() const;
  void error(int offset, std::string message);
  void skipWhitespace();
  std::string_view scanIdentifier();
  Tok scanNumber(std::string_view& lit);
  int digits(int base, int* invalid);
  bool scanEscape(char32_t quote);
  std::string_view scanRune();
  std::string_view scanString();
  std::string_view scanRawString();
  std::string_view scanComment(int& newline_offset);
  Tok switch2(Tok plain, Tok with_assign);
  Tok switch3(Tok plain, Tok with_assign, char32_t ch2, Tok doubled);
  Tok switch4(Tok plain, Tok with_assign, char32_t ch2, Tok doubled, Tok doubled_assign);
  Token scanOperator(char32_t ch, int offset, bool& insert_semi);
  std::string_view keep(std::string text);

  std::string_view src_;
  ErrorHandler on_error_;
  char32_t ch_ = 0;      // current character, kEof at the end
  int offset_ = 0;       // offset of ch_
  int read_offset_ = 0;  // offset after ch_
  bool insert_semi_ = false;
  int pending_semi_ = -1;  // offset of the newline inside a /*...*/ comment that ended a line
  std::vector<int> line_starts_;
  std::deque<std::string> kept_;  // literals rewritten without carriage returns
};

// Go's %#U form of a rune: "U+0024 '$'", or "U+0000" when it is not printable.
std::string RuneName(char32_t rune);

}  // namespace golang
