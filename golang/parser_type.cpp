// Types: names and instances, arrays, structs (whose fields are recorded), pointers,
// functions with their parameter lists, maps and channels.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// Use this where a type is mandatory. It returns a node index even on failure, whereas
// tryIdentOrType gives -1 so that callers can treat the type as optional.
int Parser::parseType() {
  const int type = tryIdentOrType();
  if (type >= 0) return type;
  const int start = tok_.offset;
  errorExpected(start, "type");
  advance(isExprEnd);
  return bad(start);
}

// TypeName = identifier | PackageName "." identifier .
int Parser::parseTypeName(int ident) {
  if (ident < 0) ident = parseIdent();
  if (tok_.tok != Tok::Period) return ident;
  next();
  // The left identifier of a dotted type name is recorded without checking that it is an imported
  // package. A Bad node left by a failed parse is kept out.
  if (at(ident).kind == NodeKind::Ident) file_.qualifiers.insert(text(ident));
  const int sel = parseIdent();
  return add(Node{NodeKind::Selector, Tok::Illegal, at(ident).pos, at(sel).end, ident, sel});
}

int Parser::parseQualifiedIdent(int ident) {
  const int type = parseTypeName(ident);
  return tok_.tok == Tok::LBrack ? parseTypeInstance(type) : type;
}

// TypeArgs = "[" TypeList [ "," ] "]" .
int Parser::parseTypeInstance(int type) {
  expect(Tok::LBrack);
  // The level is raised for the text between the brackets and must be lowered again on the way
  // out, as it is shared by the whole parser.
  ++expr_lev_;
  int count = 0;
  while (tok_.tok != Tok::RBrack && tok_.tok != Tok::Eof) {
    parseType();
    ++count;
    // After a comma the loop condition is tested again, so the trailing comma in "T[A, B,]" adds
    // no third argument.
    if (!atComma("type argument list", Tok::RBrack)) break;
    next();
  }
  --expr_lev_;
  const int closing = expectClosing(Tok::RBrack, "type argument list");
  // "T[]" is an error, but it still yields an Index node with a count of 0.
  if (count == 0) errorExpected(closing, "type argument list");
  // The arguments are not linked from the node: y is -1 and only their number is kept.
  return add(Node{count > 1 ? NodeKind::IndexList : NodeKind::Index, Tok::Illegal, at(type).pos,
                  prev_end_, type, -1, count});
}

int Parser::tryIdentOrType() {
  Depth depth(this);
  // Types nest through this method, as in "[][]*T". At the limit it returns a Bad node and not -1,
  // which would mean that there is no type here.
  if (!depth.ok) return bad(tok_.offset);
  switch (tok_.tok) {
    case Tok::Ident:
      return parseQualifiedIdent(-1);
    case Tok::LBrack:
      // The "[" is consumed here and its offset passed on as the start of the node; -1 says that
      // the length is still unread.
      return parseArrayType(expect(Tok::LBrack), -1);
    case Tok::Struct:
      return parseStructType();
    case Tok::Mul:
      return parsePointerType();
    case Tok::Func:
      return parseFuncType();
    case Tok::Interface:
      return parseInterfaceType();
    case Tok::Map:
      return parseMapType();
    case Tok::Chan:
    case Tok::Arrow:
      return parseChanType();
    case Tok::LParen: {
      const int lparen = tok_.offset;
      next();
      const int type = parseType();
      expect(Tok::RParen);
      return add(Node{NodeKind::Paren, Tok::Illegal, lparen, prev_end_, type});
    }
    default:
      return -1;
  }
}

// ArrayType = "[" ArrayLength "]" ElementType . SliceType = "[" "]" ElementType .
int Parser::parseArrayType(int lbrack, int len) {
  // parseTypeSpec passes a len it has already read while looking for type parameters. For "[]T"
  // nothing is read and len stays -1, which marks a slice.
  if (len < 0) {
    ++expr_lev_;
    if (tok_.tok == Tok::Ellipsis) {  // "[...]T", taken everywhere for better recovery
      len = add(Node{NodeKind::Ellipsis, Tok::Illegal, tok_.offset, tok_.end});
      next();
    } else if (tok_.tok != Tok::RBrack) {
      len = parseRhs();
    }
    --expr_lev_;
  }
  if (tok_.tok == Tok::Comma) {
    error(tok_.offset, "unexpected comma; expecting ]");
    next();
  }
  expect(Tok::RBrack);
  const int elt = parseType();
  return add(Node{NodeKind::ArrayType, Tok::Illegal, lbrack, at(elt).end, len, elt});
}

// After a field or parameter name and "[": an array type "[N]E" or "[]E", or a generic
// instance "Name[A, B]" (an embedded field). name becomes -1 in the second case.
int Parser::parseArrayFieldOrTypeInstance(int& name) {
  const int lbrack = expect(Tok::LBrack);
  int trailing_comma = -1;
  std::vector<int> args;
  if (tok_.tok != Tok::RBrack) {
    ++expr_lev_;
    // The arguments are read as expressions because "a [n]int" and "T[n]" look the same up to the
    // "]".
    args.push_back(parseRhs());
    while (tok_.tok == Tok::Comma) {
      const int comma = tok_.offset;
      next();
      if (tok_.tok == Tok::RBrack) {
        // Kept for later, since the comma is legal in "T[A,]" but not in the array "a [4,]int".
        trailing_comma = comma;
        break;
      }
      args.push_back(parseRhs());
    }
    --expr_lev_;
  }
  expect(Tok::RBrack);
  if (args.empty()) {
    const int elt = parseType();
    return add(Node{NodeKind::ArrayType, Tok::Illegal, lbrack, at(elt).end, -1, elt});
  }
  if (args.size() == 1) {
    // What follows "]" decides. In "a [n]int" a type follows, so n is a length; in "T[n]" before a
    // newline none does, nothing is consumed, and the code below builds an instance.
    const int elt = tryIdentOrType();
    if (elt >= 0) {
      if (trailing_comma >= 0) error(trailing_comma, "unexpected comma; expecting ]");
      return add(Node{NodeKind::ArrayType, Tok::Illegal, lbrack, at(elt).end, args[0], elt});
    }
  }
  // name is a reference to the caller's variable, so its node must be saved before the reset; the
  // instance is built on it.
  const int base = name;
  name = -1;
  return add(Node{args.size() > 1 ? NodeKind::IndexList : NodeKind::Index, Tok::Illegal,
                  at(base).pos, prev_end_, base, args[0], static_cast<int>(args.size())});
}

// StructType = "struct" "{" { FieldDecl ";" } "}" .
int Parser::parseStructType() {
  const int start = expect(Tok::Struct);
  expect(Tok::LBrace);
  std::vector<StructField> fields;
  // A field cannot start with "(", but it is taken here for better messages.
  while (tok_.tok == Tok::Ident || tok_.tok == Tok::Mul || tok_.tok == Tok::LParen) {
    parseFieldDecl(fields);
  }
  expect(Tok::RBrace);
  // Fields are collected locally and stored only at the closing brace, so a nested struct does not
  // mix with its parent. The inner one is stored first, and aux keeps the index by which
  // parseTypeSpec finds the fields.
  struct_fields_.push_back(std::move(fields));
  Node node{NodeKind::StructType, Tok::Illegal, start, prev_end_};
  node.aux = static_cast<int>(struct_fields_.size()) - 1;
  return add(node);
}

int Parser::parsePointerType() {
  const int star = expect(Tok::Mul);
  const int base = parseType();
  return add(Node{NodeKind::Star, Tok::Illegal, star, at(base).end, base});
}

int Parser::parseDotsType() {
  const int dots = expect(Tok::Ellipsis);
  const int elt = parseType();
  return add(Node{NodeKind::Ellipsis, Tok::Illegal, dots, at(elt).end, elt});
}

// MapType = "map" "[" KeyType "]" ElementType .
int Parser::parseMapType() {
  const int start = expect(Tok::Map);
  expect(Tok::LBrack);
  const int key = parseType();
  expect(Tok::RBrack);
  const int value = parseType();
  return add(Node{NodeKind::MapType, Tok::Illegal, start, at(value).end, key, value});
}

// ChannelType = ( "chan" | "chan" "<-" | "<-" "chan" ) ElementType .
int Parser::parseChanType() {
  Node node{NodeKind::ChanType, Tok::Illegal, tok_.offset, 0};
  // The directions combine as bits: 1 is send, 2 is receive, and 3 is both.
  node.dir = 3;
  if (tok_.tok == Tok::Chan) {
    next();
    // An arrow right after "chan" belongs to this channel, so "chan <-chan int" is a send-only
    // channel of "chan int". Its offset goes into aux.
    if (tok_.tok == Tok::Arrow) {
      node.aux = tok_.offset;
      next();
      node.dir = 1;
    }
  } else {
    node.aux = expect(Tok::Arrow);
    expect(Tok::Chan);
    node.dir = 2;
  }
  node.x = parseType();
  node.end = at(node.x).end;
  return add(node);
}

}  // namespace golang::detail
