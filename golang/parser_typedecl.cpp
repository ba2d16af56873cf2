// Type and function declarations. "type T[" starts either an array type or a type parameter
// list, and the choice is made the way the Go toolchain makes it: by looking at the shape of
// the expression that follows.
#include <algorithm>

#include "golang/parser_impl.hpp"

namespace golang::detail {

// TypeSpec = identifier [ TypeParameters ] [ "=" ] Type .
TypeSpec Parser::parseTypeSpec() {
  TypeSpec spec;
  spec.pos = pos(tok_.offset);
  spec.name = text(parseIdent());
  int type = -1;
  if (tok_.tok == Tok::LBrack) {
    const int lbrack = tok_.offset;
    next();
    if (tok_.tok == Tok::Ident) {
      int x = parseIdent();
      if (tok_.tok != Tok::LBrack) {
        ++expr_lev_;
        const int lhs = parsePrimaryExpr(x);
        x = parseBinaryExpr(lhs, 1);
        --expr_lev_;
      }
      int ptype = -1;
      const int pname = extractName(x, tok_.tok == Tok::Comma, ptype);
      if (pname >= 0 && (ptype >= 0 || tok_.tok != Tok::RBrack)) {
        parseParameterList(pname, ptype, Tok::RBrack);
        expect(Tok::RBrack);
        if (tok_.tok == Tok::Assign) {
          spec.is_alias = true;
          next();
        }
        type = parseType();
      } else {
        type = parseArrayType(lbrack, x);
      }
    } else {
      type = parseArrayType(lbrack, -1);
    }
  } else {
    if (tok_.tok == Tok::Assign) {
      spec.is_alias = true;
      next();
    }
    type = parseType();
  }
  spec.type_text = text(type);
  if (at(type).kind == NodeKind::StructType) {
    spec.is_struct = true;
    spec.fields = struct_fields_[at(type).aux];
  }
  spec_end_ = prev_end_;
  expectSemi();
  return spec;
}

// Splits x into a type parameter name and its constraint when x can be read as "name expr":
// "P *[]int", "P (E)", "P *E | ~F". A lone name gives (name, none); force makes the split
// also for shapes that could be ordinary expressions. Returns the name node or -1. The "|"
// chain is walked in a loop: it can be as long as the input.
int Parser::extractName(int x, bool force, int& type) {
  type = -1;
  std::vector<int> chain;  // the "|" nodes down the left side, outermost first
  for (; at(x).kind == NodeKind::Binary && at(x).op == Tok::Or; x = at(x).x) {
    chain.push_back(x);
    force = force || isTypeElem(at(x).y);
  }
  const Node n = at(x);  // a copy: add() below may move the node storage
  int name = -1;
  switch (n.kind) {
    case NodeKind::Ident:
      if (chain.empty()) return x;
      return -1;  // "P | Q" names no parameter
    case NodeKind::Binary:
      if (n.op == Tok::Mul && at(n.x).kind == NodeKind::Ident && (force || isTypeElem(n.y))) {
        type = add(Node{NodeKind::Star, Tok::Illegal, n.aux, at(n.y).end, n.y});
        name = n.x;
      }
      break;
    case NodeKind::Call:
      if (at(n.x).kind == NodeKind::Ident && n.count == 1 && !n.flag &&
          (force || isTypeElem(n.y))) {
        type = add(Node{NodeKind::Paren, Tok::Illegal, at(n.x).end, n.end, n.y});
        name = n.x;
      }
      break;
    default:
      break;
  }
  if (name < 0) return -1;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {  // rebuild "constraint | ..."
    Node op = at(*it);
    op.x = type;
    op.pos = at(type).pos;
    type = add(op);
  }
  return name;
}

// Whether x can only be a type element, never an ordinary value expression.
bool Parser::isTypeElem(int x) const {
  for (;;) {
    const Node& n = nodes_[x];
    switch (n.kind) {
      case NodeKind::ArrayType:
      case NodeKind::StructType:
      case NodeKind::FuncType:
      case NodeKind::InterfaceType:
      case NodeKind::MapType:
      case NodeKind::ChanType:
        return true;
      case NodeKind::Binary:
        if (isTypeElem(n.y)) return true;
        x = n.x;  // left-associative chains are long on the left
        break;
      case NodeKind::Unary:
        return n.op == Tok::Tilde;
      case NodeKind::Paren:
        x = n.x;
        break;
      default:
        return false;
    }
  }
}

// FunctionDecl = "func" [ Receiver ] FunctionName [ TypeParameters ] Signature [ FunctionBody ] .
FuncDecl Parser::parseFuncDecl() {
  FuncDecl fn;
  fn.pos = pos(expect(Tok::Func));
  std::vector<Param> recv;
  const bool has_recv = tok_.tok == Tok::LParen;
  if (has_recv) parseParameters(false, nullptr, &recv);
  const int name = parseIdent();
  fn.name = text(name);
  std::vector<Param> tparams;
  std::vector<Param> params;
  std::vector<Param> results;
  const int tparams_at = tok_.offset;
  parseParameters(true, &tparams, &params);
  if (has_recv && !tparams.empty()) error(tparams_at, "method must have no type parameters");
  parseResult(&results);
  if (has_recv) fn.receiver_type = recv.empty() || recv[0].type < 0 ? "" : text(recv[0].type);
  for (const Param& par : params) fn.param_types.push_back(par.type < 0 ? "" : text(par.type));
  for (const Param& par : results) fn.result_types.push_back(par.type < 0 ? "" : text(par.type));
  fn.end = pos(prev_end_);
  if (tok_.tok == Tok::LBrace) {
    fn.end = pos(std::min(parseBody(), static_cast<int>(src_.size())));
    expectSemi();
  } else if (tok_.tok == Tok::Semicolon) {
    next();
    if (tok_.tok == Tok::LBrace) {
      error(tok_.offset, "unexpected semicolon or newline before {");
      fn.end = pos(std::min(parseBody(), static_cast<int>(src_.size())));
      expectSemi();
    }
  } else {
    expectSemi();
  }
  return fn;
}

}  // namespace golang::detail
