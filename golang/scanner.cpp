// The scanner's main loop: characters, white space, identifiers, operators and the rule that
// turns a line end into a semicolon after a token that can end a statement.
#include "golang/scanner.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace golang {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kBom = 0xFEFF;

bool isLetter(char32_t ch) {
  if (ch < 0x80) return ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'z') || ch == '_';
  return ch != kEof && base::IsLetterRune(ch);
}

bool isDigit(char32_t ch) {
  if (ch < 0x80) return ch >= '0' && ch <= '9';
  return ch != kEof && base::IsDigitRune(ch);
}

}  // namespace

std::string RuneName(char32_t rune) {
  std::string text = fmt::format("U+{:04X}", static_cast<unsigned>(rune));
  if (base::IsPrintRune(rune)) {
    text += " '";
    base::AppendRune(text, rune);
    text += "'";
  }
  return text;
}

Scanner::Scanner(std::string_view src, ErrorHandler on_error)
    : src_(src), on_error_(std::move(on_error)) {
  line_starts_.push_back(0);
  next();
  if (ch_ == kBom) next();  // a byte order mark is allowed at the very start only
}

void Scanner::error(int offset, std::string message) {
  if (on_error_) on_error_(offset, std::move(message));
}

void Scanner::next() {
  // A line that would start at the very end is not a line, as in Go's token.File.
  if (ch_ == '\n' && read_offset_ < static_cast<int>(src_.size()))
    line_starts_.push_back(read_offset_);
  if (read_offset_ >= static_cast<int>(src_.size())) {
    offset_ = static_cast<int>(src_.size());
    ch_ = kEof;
    return;
  }
  offset_ = read_offset_;
  char32_t r = static_cast<unsigned char>(src_[read_offset_]);
  int width = 1;
  if (r == 0) {
    error(offset_, "illegal character NUL");
  } else if (r >= 0x80) {
    const base::DecodedRune d = base::DecodeRune(src_.substr(read_offset_));
    r = d.rune;
    width = static_cast<int>(d.width);
    if (!d.valid) {
      error(offset_, "illegal UTF-8 encoding");
    } else if (r == kBom && offset_ > 0) {
      error(offset_, "illegal byte order mark");
    }
  }
  read_offset_ += width;
  ch_ = r;
}

char32_t Scanner::peek() const {
  if (read_offset_ < static_cast<int>(src_.size()))
    return static_cast<unsigned char>(src_[read_offset_]);
  return 0;
}

Pos Scanner::PosOf(int offset) const {
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const int line = static_cast<int>(it - line_starts_.begin());
  return Pos{line, offset - *(it - 1) + 1};
}

std::string_view Scanner::keep(std::string text) {
  kept_.push_back(std::move(text));
  return kept_.back();
}

void Scanner::skipWhitespace() {
  while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insert_semi_) || ch_ == '\r') next();
}

std::string_view Scanner::scanIdentifier() {
  const int start = offset_;
  while (isLetter(ch_) || isDigit(ch_)) next();
  return src_.substr(start, offset_ - start);
}

Token Scanner::Scan() {
  if (pending_semi_ >= 0) {
    // The newline inside a /*...*/ comment ends the line that precedes the comment.
    Token semi{Tok::Semicolon, pending_semi_, pending_semi_, "\n"};
    pending_semi_ = -1;
    return semi;
  }
  skipWhitespace();
  Token t{Tok::Illegal, offset_, offset_, {}};
  bool insert_semi = false;
  const char32_t ch = ch_;
  if (isLetter(ch)) {
    t.lit = scanIdentifier();
    t.tok = t.lit.size() > 1 ? LookupKeyword(t.lit) : Tok::Ident;
    insert_semi = t.tok == Tok::Ident || t.tok == Tok::Break || t.tok == Tok::Continue ||
                  t.tok == Tok::Fallthrough || t.tok == Tok::Return;
  } else if (isDigit(ch) && ch < 0x80) {
    insert_semi = true;
    t.tok = scanNumber(t.lit);
  } else if (ch == '.' && peek() >= '0' && peek() <= '9') {
    insert_semi = true;
    t.tok = scanNumber(t.lit);
  } else {
    next();  // always make progress
    t = scanOperator(ch, t.offset, insert_semi);
    if (t.tok == Tok::Semicolon && t.lit == "\n") {
      insert_semi_ = false;
      t.end = t.offset;
      return t;
    }
  }
  insert_semi_ = insert_semi;
  t.end = offset_;
  return t;
}

}  // namespace golang
