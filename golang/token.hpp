// Go's lexical tokens: kinds, their spelling, and the binary-operator precedences.
#pragma once

#include <cstdint>
#include <string_view>

namespace golang {

enum class Tok : std::uint8_t {
  Illegal,
  Eof,
  Comment,
  // literals
  Ident,
  Int,
  Float,
  Imag,
  Char,
  String,
  // operators and delimiters
  Add,
  Sub,
  Mul,
  Quo,
  Rem,
  And,
  Or,
  Xor,
  Shl,
  Shr,
  AndNot,
  AddAssign,
  SubAssign,
  MulAssign,
  QuoAssign,
  RemAssign,
  AndAssign,
  OrAssign,
  XorAssign,
  ShlAssign,
  ShrAssign,
  AndNotAssign,
  LAnd,
  LOr,
  Arrow,
  Inc,
  Dec,
  Eql,
  Lss,
  Gtr,
  Assign,
  Not,
  Neq,
  Leq,
  Geq,
  Define,
  Ellipsis,
  LParen,
  LBrack,
  LBrace,
  Comma,
  Period,
  RParen,
  RBrack,
  RBrace,
  Semicolon,
  Colon,
  Tilde,
  // keywords
  Break,
  Case,
  Chan,
  Const,
  Continue,
  Default,
  Defer,
  Else,
  Fallthrough,
  For,
  Func,
  Go,
  Goto,
  If,
  Import,
  Interface,
  Map,
  Package,
  Range,
  Return,
  Select,
  Struct,
  Switch,
  Type,
  Var,
};

// The token's spelling as Go's tools print it: "+", "func", or "IDENT" for a literal kind.
std::string_view TokString(Tok tok);

// The keyword spelled by text, or Tok::Ident.
Tok LookupKeyword(std::string_view text);

inline bool IsLiteral(Tok tok) { return tok >= Tok::Ident && tok <= Tok::String; }
inline bool IsKeyword(Tok tok) { return tok >= Tok::Break; }

// Precedence of a binary operator (5 binds tightest), 0 when tok is not one.
int BinaryPrecedence(Tok tok);

}  // namespace golang
