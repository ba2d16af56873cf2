// Primary expressions with their suffixes, unary operators (with "<-" re-associated onto
// channel types) and binary operators by precedence.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// PrimaryExpr = Operand | Conversion | PrimaryExpr ( Selector | Index | Slice |
//               TypeAssertion | Arguments ) | CompositeLit .
int Parser::parsePrimaryExpr(int x) {
  if (x < 0) x = parseOperand();
  for (;;) {
    switch (tok_.tok) {
      case Tok::Period:
        next();
        if (tok_.tok == Tok::Ident) {
          x = parseSelector(x);
        } else if (tok_.tok == Tok::LParen) {
          x = parseTypeAssertion(x);
        } else {
          const int start = tok_.offset;
          errorExpected(start, "selector or type assertion");
          if (tok_.tok != Tok::RBrace) next();  // make progress
          const int sel = add(Node{NodeKind::Ident, Tok::Illegal, start, start});
          x = add(Node{NodeKind::Selector, Tok::Illegal, at(x).pos, start, x, sel});
        }
        break;
      case Tok::LBrack:
        x = parseIndexOrSliceOrInstance(x);
        break;
      case Tok::LParen:
        x = parseCallOrConversion(x);
        break;
      case Tok::LBrace: {
        // "{" opens a composite literal after a literal type, or a block after a
        // control clause's expression
        const int t = unparen(x);
        switch (at(t).kind) {
          case NodeKind::Bad:
          case NodeKind::Ident:
          case NodeKind::Selector:
          case NodeKind::Index:
          case NodeKind::IndexList:
            if (expr_lev_ < 0) return x;
            break;
          case NodeKind::ArrayType:
          case NodeKind::StructType:
          case NodeKind::MapType:
            break;
          default:
            return x;
        }
        if (t != x) error(at(t).pos, "cannot parenthesize type in composite literal");
        x = parseLiteralValue(x);
        break;
      }
      default:
        return x;
    }
  }
}

// UnaryExpr = PrimaryExpr | unary_op UnaryExpr .
int Parser::parseUnaryExpr() {
  Depth depth(this);
  if (!depth.ok) return bad(tok_.offset);
  switch (tok_.tok) {
    case Tok::Add:
    case Tok::Sub:
    case Tok::Not:
    case Tok::Xor:
    case Tok::And:
    case Tok::Tilde: {
      const int start = tok_.offset;
      const Tok op = tok_.tok;
      next();
      const int x = parseUnaryExpr();
      return add(Node{NodeKind::Unary, op, start, at(x).end, x});
    }
    case Tok::Arrow: {
      int arrow = tok_.offset;
      next();
      const int x = parseUnaryExpr();
      if (at(x).kind != NodeKind::ChanType) {
        return add(Node{NodeKind::Unary, Tok::Arrow, arrow, at(x).end, x});  // receive
      }
      // "<-chan T" was read as "<-" applied to "chan T": move the arrow onto the type
      int dir = 1;
      for (int t = x; t >= 0 && at(t).kind == NodeKind::ChanType && dir == 1;) {
        Node& typ = at(t);
        if (typ.dir == 2) errorExpected(typ.aux, "'chan'");
        const int typ_arrow = typ.aux;
        typ.pos = arrow;
        typ.aux = arrow;
        arrow = typ_arrow;
        dir = typ.dir;
        typ.dir = 2;
        t = typ.x;
      }
      if (dir == 1) errorExpected(arrow, "channel type");
      return x;
    }
    case Tok::Mul: {
      const int star = tok_.offset;
      next();
      const int x = parseUnaryExpr();
      return add(Node{NodeKind::Star, Tok::Illegal, star, at(x).end, x});
    }
    default:
      return parsePrimaryExpr(-1);
  }
}

// Expression = UnaryExpr | Expression binary_op Expression .
int Parser::parseBinaryExpr(int x, int prec1) {
  if (x < 0) x = parseUnaryExpr();
  for (;;) {
    Tok op = tok_.tok;
    if (in_rhs_ && op == Tok::Assign) op = Tok::Eql;  // "=" for "==": a clearer message
    const int prec = BinaryPrecedence(op);
    if (prec < prec1) return x;
    Node node{NodeKind::Binary, op, at(x).pos, 0, x};
    node.aux = expect(op);
    node.y = parseBinaryExpr(-1, prec + 1);
    node.end = at(node.y).end;
    x = add(node);
  }
}

}  // namespace golang::detail
