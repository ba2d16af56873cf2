// Expressions: operands, the primary-expression suffixes (selectors, index, slice, instance,
// call, composite literal), unary and binary operators.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// Operand = Literal | OperandName [ TypeArgs ] | "(" Expression ")" .
int Parser::parseOperand() {
  switch (tok_.tok) {
    case Tok::Ident:
      return parseIdent();
    case Tok::Int:
    case Tok::Float:
    case Tok::Imag:
    case Tok::Char:
    case Tok::String: {
      Node node{NodeKind::BasicLit, Tok::Illegal, tok_.offset, tok_.end};
      node.aux = static_cast<int>(lits_.size());
      // The view must be stored before next() replaces the token; aux is the size before the push,
      // hence this entry's index.
      lits_.push_back(tok_.lit);
      const int lit = add(node);
      next();
      return lit;
    }
    case Tok::LParen: {
      const int lparen = tok_.offset;
      next();
      // Lifts the -1 of a control clause to 0, so that in "if (x == T{}) {" the first "{" can open
      // a composite literal.
      ++expr_lev_;
      const int x = parseRhs();  // types may be parenthesized: (some type)
      --expr_lev_;
      const int rparen = expect(Tok::RParen);
      return add(Node{NodeKind::Paren, Tok::Illegal, lparen, rparen + 1, x});
    }
    case Tok::Func:
      return parseFuncTypeOrLit();
    default:
      break;
  }
  const int type = tryIdentOrType();  // the type of a composite literal or a conversion
  if (type >= 0) return type;
  const int start = tok_.offset;
  errorExpected(start, "operand");
  advance(isStmtStart);
  // The Bad node spans from the failed operand to where advance stopped, so skipped tokens belong
  // to it.
  return bad(start);
}

// The caller has consumed the ".". A plain identifier on the left is noted as a possible package
// name, even if it is a variable; in "a.b.c" only a is noted, since the second left side is a
// Selector.
int Parser::parseSelector(int x) {
  if (at(x).kind == NodeKind::Ident) file_.qualifiers.insert(text(x));
  const int sel = parseIdent();
  return add(Node{NodeKind::Selector, Tok::Illegal, at(x).pos, at(sel).end, x, sel});
}

// TypeAssertion = "." "(" Type ")" ; also ".(type)" of a type switch.
int Parser::parseTypeAssertion(int x) {
  expect(Tok::LParen);
  Node node{NodeKind::TypeAssert, Tok::Illegal, at(x).pos, 0, x};
  if (tok_.tok == Tok::Type) {
    // The mark isTypeSwitchGuard looks for; y stays -1, as no type is named.
    node.flag = true;
    next();
  } else {
    node.y = parseType();
  }
  expect(Tok::RParen);
  node.end = prev_end_;
  return add(node);
}

// Index = "[" Expression [ "," ] "]" . Slice = "[" [ Expr ] ":" [ Expr ] [ ":" Expr ] "]" .
int Parser::parseIndexOrSliceOrInstance(int x) {
  const int start = at(x).pos;
  expect(Tok::LBrack);
  if (tok_.tok == Tok::RBrack) {
    // an empty index is taken, with a complaint
    errorExpected(tok_.offset, "operand");
    next();
    return add(Node{NodeKind::Index, Tok::Illegal, start, prev_end_, x});
  }
  ++expr_lev_;
  int index[3] = {-1, -1, -1};
  int colons[2] = {-1, -1};
  int ncolons = 0;
  int nargs = 0;
  // May also be a type, as in "G[int]"; parseRhs accepts both, so index and instance need not be
  // told apart here.
  if (tok_.tok != Tok::Colon) index[0] = parseRhs();
  if (tok_.tok == Tok::Colon) {
    while (tok_.tok == Tok::Colon && ncolons < 2) {
      colons[ncolons++] = tok_.offset;
      next();
      if (tok_.tok != Tok::Colon && tok_.tok != Tok::RBrack && tok_.tok != Tok::Eof) {
        // The slot follows the colon count: "s[:2:4]" leaves index[0] at -1 and fills index[1] and
        // index[2]. A third colon ends the loop and fails at the expected "]".
        index[ncolons] = parseRhs();
      }
    }
  } else if (tok_.tok == Tok::Comma) {
    // The first argument is already in index[0]; later ones are only counted. "G[int, string]"
    // gives 2 and an IndexList, while "G[int,]" stays at 1 and becomes an Index.
    nargs = 1;
    while (tok_.tok == Tok::Comma) {
      next();
      if (tok_.tok != Tok::RBrack && tok_.tok != Tok::Eof) {
        parseType();
        ++nargs;
      }
    }
  }
  --expr_lev_;
  expect(Tok::RBrack);
  if (ncolons > 0) {
    if (ncolons == 2) {
      if (index[1] < 0) error(colons[0], "middle index required in 3-index slice");
      if (index[2] < 0) error(colons[1], "final index required in 3-index slice");
    }
    return add(Node{NodeKind::Slice, Tok::Illegal, start, prev_end_, x});
  }
  const NodeKind kind = nargs > 1 ? NodeKind::IndexList : NodeKind::Index;
  return add(Node{kind, Tok::Illegal, start, prev_end_, x, index[0], nargs > 1 ? nargs : 1});
}

// Arguments = "(" [ ( ExpressionList | Type [ "," ExpressionList ] ) [ "..." ] [ "," ] ] ")" .
int Parser::parseCallOrConversion(int fun) {
  expect(Tok::LParen);
  ++expr_lev_;
  Node node{NodeKind::Call, Tok::Illegal, at(fun).pos, 0, fun};
  // An argument with "..." ends the loop, so in "f(a..., b)" the b is reported by expectClosing.
  while (tok_.tok != Tok::RParen && tok_.tok != Tok::Eof && !node.flag) {
    const int arg = parseRhs();  // built-ins may take a type: make(some type, ...)
    if (node.count++ == 0) node.y = arg;
    if (tok_.tok == Tok::Ellipsis) {
      node.flag = true;
      next();
    }
    if (!atComma("argument list", Tok::RParen)) break;
    // Steps over the comma, or over the token atComma complained about, so the loop moves on even
    // in "f(a b)".
    next();
  }
  --expr_lev_;
  node.end = expectClosing(Tok::RParen, "argument list") + 1;
  return add(node);
}

// LiteralValue = "{" [ ElementList [ "," ] ] "}" .
int Parser::parseLiteralValue(int type) {
  // Nested "{{{" comes back here through parseElement and parseValue without passing parseExpr, so
  // this level needs its own guard.
  Depth depth(this);
  const int start = type >= 0 ? at(type).pos : tok_.offset;
  if (!depth.ok) return bad(start);
  expect(Tok::LBrace);
  ++expr_lev_;
  while (tok_.tok != Tok::RBrace && tok_.tok != Tok::Eof) {
    parseElement();
    if (!atComma("composite literal", Tok::RBrace)) break;
    next();
  }
  --expr_lev_;
  const int rbrace = expectClosing(Tok::RBrace, "composite literal");
  return add(Node{NodeKind::CompositeLit, Tok::Illegal, start, rbrace + 1, type});
}

// KeyedElement = [ Key ":" ] Element .
int Parser::parseElement() {
  // A key is read as a value first, since only the ":" after it tells it from an element; keys may
  // thus be untyped literals too.
  const int x = parseValue();
  if (tok_.tok != Tok::Colon) return x;
  next();
  const int value = parseValue();
  return add(Node{NodeKind::KeyValue, Tok::Illegal, at(x).pos, at(value).end, x, value});
}

// The -1 marks a literal whose type is left out, as the inner ones in "[][]int{{1}, {2}}"; its
// node then starts at the "{".
int Parser::parseValue() { return tok_.tok == Tok::LBrace ? parseLiteralValue(-1) : parseExpr(); }

int Parser::parseFuncTypeOrLit() {
  const int type = parseFuncType();
  // The level is not consulted: even in a control clause, a "{" right after a function type opens
  // the literal's body.
  if (tok_.tok != Tok::LBrace) return type;
  ++expr_lev_;
  const int end = parseBody();
  --expr_lev_;
  return add(Node{NodeKind::FuncLit, Tok::Illegal, at(type).pos, end, type});
}

int Parser::unparen(int x) const {
  while (nodes_[x].kind == NodeKind::Paren && nodes_[x].x >= 0) x = nodes_[x].x;
  return x;
}

// The list has at least one entry, so callers may read its first. The old mode is restored because
// lists nest, for instance through a function literal's statements.
std::vector<int> Parser::parseList(bool in_rhs) {
  const bool old = in_rhs_;
  in_rhs_ = in_rhs;
  std::vector<int> list{parseExpr()};
  while (tok_.tok == Tok::Comma) {
    next();
    list.push_back(parseExpr());
  }
  in_rhs_ = old;
  return list;
}

int Parser::parseRhs() {
  const bool old = in_rhs_;
  in_rhs_ = true;
  const int x = parseExpr();
  in_rhs_ = old;
  return x;
}

// No left operand has been read yet, and 1 is Go's lowest binary precedence, that of "||".
int Parser::parseExpr() { return parseBinaryExpr(-1, 1); }

}  // namespace golang::detail
