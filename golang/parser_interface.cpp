// Interface types: methods, embedded interfaces and the type sets of constraints.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// InterfaceType = "interface" "{" { InterfaceElem ";" } "}" .
int Parser::parseInterfaceType() {
  const int start = expect(Tok::Interface);
  expect(Tok::LBrace);
  for (;;) {
    if (tok_.tok == Tok::Ident) {
      bool has_names = false;
      const int type = parseMethodSpec(has_names);
      // When there is no signature, parseMethodSpec returned only the first term of a possible
      // union. For "A | ~B" it returns A, and embeddedElem goes on from the "|".
      if (!has_names) embeddedElem(type);
      expectSemi();
    } else if (tok_.tok == Tok::Tilde) {
      // tryIdentOrType does not take "~", so this case needs its own branch; with -1, embeddedElem
      // reads the first term itself.
      embeddedElem(-1);
      expectSemi();
    } else {
      const int type = tryIdentOrType();
      // A negative result means that no token was consumed, so the loop can stop here and leave
      // "}" to the expect below.
      if (type < 0) break;
      embeddedElem(type);
      expectSemi();
    }
  }
  expect(Tok::RBrace);
  return add(Node{NodeKind::InterfaceType, Tok::Illegal, start, prev_end_});
}

// MethodElem = MethodName Signature . TypeElem = TypeTerm { "|" TypeTerm } .
int Parser::parseMethodSpec(bool& has_names) {
  const int x = parseTypeName(-1);
  // A dotted name such as "pkg.T" comes back as a Selector and cannot be a method name, so it must
  // be an embedded type.
  if (at(x).kind != NodeKind::Ident) {
    return tok_.tok == Tok::LBrack ? parseTypeInstance(x) : x;  // embedded, maybe instantiated
  }
  if (tok_.tok == Tok::LBrack) {
    // a generic method, which interfaces cannot have, or an embedded instance
    const int lbrack = tok_.offset;
    next();
    ++expr_lev_;
    // The token after the first expression settles the two readings. In "m[T any]()" an identifier
    // follows T, so this is a parameter list; in "E[T]" or "E[T, U]" a "]" or comma follows, so
    // these are type arguments.
    const int first = parseExpr();
    --expr_lev_;
    if (at(first).kind == NodeKind::Ident && tok_.tok != Tok::Comma && tok_.tok != Tok::RBrack) {
      // The name is already consumed, so it is handed over as name0 and the list resumes behind
      // it.
      parseParameterList(first, -1, Tok::RBrack);
      expect(Tok::RBrack);
      error(lbrack, "interface method must have no type parameters");
      parseParameters(false, nullptr, nullptr);
      parseResult();
      has_names = true;
      return add(Node{NodeKind::FuncType, Tok::Illegal, at(x).pos, prev_end_});
    }
    // The first argument is already read. "E[A, B]" ends with 2 and becomes an IndexList, while
    // "E[A,]" stays at 1 and becomes an Index.
    int count = 1;
    if (atComma("type argument list", Tok::RBrack)) {
      ++expr_lev_;
      next();
      while (tok_.tok != Tok::RBrack && tok_.tok != Tok::Eof) {
        parseType();
        ++count;
        if (!atComma("type argument list", Tok::RBrack)) break;
        next();
      }
      --expr_lev_;
    }
    expectClosing(Tok::RBrack, "type argument list");
    return add(Node{count > 1 ? NodeKind::IndexList : NodeKind::Index, Tok::Illegal, at(x).pos,
                    prev_end_, x, first, count});
  }
  if (tok_.tok == Tok::LParen) {
    has_names = true;
    parseParameters(false, nullptr, nullptr);
    parseResult();
    return add(Node{NodeKind::FuncType, Tok::Illegal, at(x).pos, prev_end_});
  }
  return x;
}

int Parser::embeddedElem(int x) {
  if (x < 0) x = embeddedTerm();
  while (tok_.tok == Tok::Or) {
    // The tree grows to the left: "A | B | C" becomes (A | B) | C, with the offset of each "|"
    // kept in aux.
    Node node{NodeKind::Binary, Tok::Or, at(x).pos, 0, x};
    node.aux = tok_.offset;
    next();
    node.y = embeddedTerm();
    node.end = at(node.y).end;
    x = add(node);
  }
  return x;
}

// TypeTerm = Type | "~" Type .
int Parser::embeddedTerm() {
  if (tok_.tok == Tok::Tilde) {
    const int start = tok_.offset;
    next();
    const int type = parseType();
    return add(Node{NodeKind::Unary, Tok::Tilde, start, at(type).end, type});
  }
  const int type = tryIdentOrType();
  if (type >= 0) return type;
  const int start = tok_.offset;
  errorExpected(start, "~ term or type");
  advance(isExprEnd);
  return bad(start);
}

}  // namespace golang::detail
