// Token spellings and the keyword table.
#include "golang/token.hpp"

#include <array>

namespace golang {
namespace {

// Ties each token kind to its spelling, finds keywords by spelling and ranks the binary operators.
// The table is indexed by the numeric value of Tok, so its strings must stand in the enum's order;
// TokString reads one entry directly, and LookupKeyword scans the stretch from Break to Var. A
// string left out would still compile, shifting the later spellings and leaving the last one
// empty.
constexpr std::array<std::string_view, static_cast<int>(Tok::Var) + 1> kNames = {
    "ILLEGAL",   "EOF",         "COMMENT", "IDENT", "INT",    "FLOAT",    "IMAG",    "CHAR",
    "STRING",    "+",           "-",       "*",     "/",      "%",        "&",       "|",
    "^",         "<<",          ">>",      "&^",    "+=",     "-=",       "*=",      "/=",
    "%=",        "&=",          "|=",      "^=",    "<<=",    ">>=",      "&^=",     "&&",
    "||",        "<-",          "++",      "--",    "==",     "<",        ">",       "=",
    "!",         "!=",          "<=",      ">=",    ":=",     "...",      "(",       "[",
    "{",         ",",           ".",       ")",     "]",      "}",        ";",       ":",
    "~",         "break",       "case",    "chan",  "const",  "continue", "default", "defer",
    "else",      "fallthrough", "for",     "func",  "go",     "goto",     "if",      "import",
    "interface", "map",         "package", "range", "return", "select",   "struct",  "switch",
    "type",      "var",
};

}  // namespace

std::string_view TokString(Tok tok) { return kNames[static_cast<int>(tok)]; }

Tok LookupKeyword(std::string_view text) {
  // Turns most non-keywords away before the scan: the keywords run from 2 ("go") to 11 bytes
  // ("fallthrough") and start with 'b' to 'v'. The size test comes first so that text[0] is never
  // read from an empty view.
  if (text.size() < 2 || text.size() > 11 || text[0] < 'b' || text[0] > 'v') return Tok::Ident;
  for (int k = static_cast<int>(Tok::Break); k <= static_cast<int>(Tok::Var); ++k) {
    if (kNames[k] == text) return static_cast<Tok>(k);
  }
  return Tok::Ident;
}

int BinaryPrecedence(Tok tok) {
  switch (tok) {
    case Tok::LOr:
      return 1;
    case Tok::LAnd:
      return 2;
    case Tok::Eql:
    case Tok::Neq:
    case Tok::Lss:
    case Tok::Leq:
    case Tok::Gtr:
    case Tok::Geq:
      return 3;
    case Tok::Add:
    case Tok::Sub:
    case Tok::Or:
    case Tok::Xor:
      return 4;
    case Tok::Mul:
    case Tok::Quo:
    case Tok::Rem:
    case Tok::Shl:
    case Tok::Shr:
    case Tok::And:
    case Tok::AndNot:
      return 5;
    default:
      return 0;
  }
}

}  // namespace golang
