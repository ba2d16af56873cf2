// Operators, delimiters, literals by their first character, and comments.
#include <fmt/format.h>

#include "base/utf8.hpp"
#include "golang/scanner.hpp"

namespace golang {
namespace {
// Turns a character that Scan has already consumed into a token, with ch_ holding the one after
// it. scanOperator picks the case, takes the longest operator through the switch helpers, and
// hands quotes and comments to their own scanners. It reads insert_semi_, the state left by the
// previous token, and sets insert_semi for the token it returns; Scan passes that in as false,
// stores it afterwards and fills in the token's end.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kBom = 0xFEFF;
}  // namespace

Tok Scanner::switch2(Tok plain, Tok with_assign) {
  if (ch_ == '=') {
    next();
    return with_assign;
  }
  return plain;
}

// The doubled form is tried first and takes no '=' after it: "++=" yields Inc, then Assign.
Tok Scanner::switch3(Tok plain, Tok with_assign, char32_t ch2, Tok doubled) {
  if (ch_ == ch2) {
    next();
    return doubled;
  }
  return switch2(plain, with_assign);
}

// Handles up to three characters: for "<<=" the caller consumed the first '<', the second matches
// ch2, and switch2 takes the '='.
Tok Scanner::switch4(Tok plain, Tok with_assign, char32_t ch2, Tok doubled, Tok doubled_assign) {
  if (ch_ == ch2) {
    next();
    return switch2(doubled, doubled_assign);
  }
  return switch2(plain, with_assign);
}

// ch is the first character, already consumed; offset is where it stood.
Token Scanner::scanOperator(char32_t ch, int offset, bool& insert_semi) {
  Token t{Tok::Illegal, offset, offset, {}};
  switch (ch) {
    case kEof:
      // Scan clears insert_semi_ when it sees this token, so the following call reaches the end
      // again and returns Eof.
      if (insert_semi_) return Token{Tok::Semicolon, offset, offset, "\n"};
      t.tok = Tok::Eof;
      break;
    case '\n':  // only reached when a semicolon is due
      return Token{Tok::Semicolon, offset, offset, "\n"};
    case '"':
      insert_semi = true;
      t.tok = Tok::String;
      t.lit = scanString();
      break;
    case '\'':
      insert_semi = true;
      t.tok = Tok::Char;
      t.lit = scanRune();
      break;
    case '`':
      insert_semi = true;
      t.tok = Tok::String;
      t.lit = scanRawString();
      break;
    case ':':
      t.tok = switch2(Tok::Colon, Tok::Define);
      break;
    case '.':
      t.tok = Tok::Period;
      // Two characters of lookahead are needed, because ".." without a third dot must remain two
      // Period tokens.
      if (ch_ == '.' && peek() == '.') {
        next();
        next();
        t.tok = Tok::Ellipsis;
      }
      break;
    case ',':
      t.tok = Tok::Comma;
      break;
    case ';':
      t.tok = Tok::Semicolon;
      // The text matters: Scan treats a semicolon with "\n" as an implied one of zero width.
      t.lit = ";";
      break;
    case '(':
      t.tok = Tok::LParen;
      break;
    case ')':
      insert_semi = true;
      t.tok = Tok::RParen;
      break;
    case '[':
      t.tok = Tok::LBrack;
      break;
    case ']':
      insert_semi = true;
      t.tok = Tok::RBrack;
      break;
    case '{':
      t.tok = Tok::LBrace;
      break;
    case '}':
      insert_semi = true;
      t.tok = Tok::RBrace;
      break;
    case '+':
      t.tok = switch3(Tok::Add, Tok::AddAssign, '+', Tok::Inc);
      insert_semi = t.tok == Tok::Inc;
      break;
    case '-':
      t.tok = switch3(Tok::Sub, Tok::SubAssign, '-', Tok::Dec);
      insert_semi = t.tok == Tok::Dec;
      break;
    case '*':
      t.tok = switch2(Tok::Mul, Tok::MulAssign);
      break;
    case '/':
      if (ch_ == '/' || ch_ == '*') {
        int newline = -1;
        t.tok = Tok::Comment;
        t.lit = scanComment(newline);
        if (insert_semi_ && newline >= 0) {
          // The comment is returned first, and the next Scan delivers the semicolon at the
          // newline's offset. insert_semi stays false so that the line is not ended twice.
          pending_semi_ = newline;
        } else {
          // A comment within one line is transparent: after "x // note" the newline still ends the
          // statement because of x.
          insert_semi = insert_semi_;
        }
      } else {
        t.tok = switch2(Tok::Quo, Tok::QuoAssign);
      }
      break;
    case '%':
      t.tok = switch2(Tok::Rem, Tok::RemAssign);
      break;
    case '^':
      t.tok = switch2(Tok::Xor, Tok::XorAssign);
      break;
    case '<':
      // Tested before the other '<' forms, so "a<-b" gives an Arrow rather than Lss and Sub.
      if (ch_ == '-') {
        next();
        t.tok = Tok::Arrow;
      } else {
        t.tok = switch4(Tok::Lss, Tok::Leq, '<', Tok::Shl, Tok::ShlAssign);
      }
      break;
    case '>':
      t.tok = switch4(Tok::Gtr, Tok::Geq, '>', Tok::Shr, Tok::ShrAssign);
      break;
    case '=':
      t.tok = switch2(Tok::Assign, Tok::Eql);
      break;
    case '!':
      t.tok = switch2(Tok::Not, Tok::Neq);
      break;
    case '&':
      // "&^" needs its own test because switch3 knows only one doubled form, here "&&".
      if (ch_ == '^') {
        next();
        t.tok = switch2(Tok::AndNot, Tok::AndNotAssign);
      } else {
        t.tok = switch3(Tok::And, Tok::AndAssign, '&', Tok::LAnd);
      }
      break;
    case '|':
      t.tok = switch3(Tok::Or, Tok::OrAssign, '|', Tok::LOr);
      break;
    case '~':
      t.tok = Tok::Tilde;
      break;
    default:
      if (ch != kBom) {  // next() has reported a misplaced byte order mark already
        if (ch == 0x201C || ch == 0x201D) {
          std::string mark;
          base::AppendRune(mark, ch);
          error(offset, "curly quotation mark '" + mark + "' (use neutral '\"')");
        } else {
          error(offset, "illegal character " + RuneName(ch));
        }
      }
      // An illegal character leaves the semicolon state as it was, so a line ending in one after
      // an identifier still gets its semicolon.
      insert_semi = insert_semi_;
      // offset_ is already past ch, so this covers its full encoding, which may be several bytes.
      t.lit = src_.substr(offset, offset_ - offset);
      break;
  }
  return t;
}

}  // namespace golang
