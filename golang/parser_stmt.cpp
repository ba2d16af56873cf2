// Statements: blocks, simple statements (expressions, sends, inc/dec, assignments, labels),
// go, defer, return, branches and declarations.
#include <fmt/format.h>

#include "golang/parser_impl.hpp"

namespace golang::detail {
namespace {

// These are the tokens after which parseSimpleStmt reads a right-hand side. "++" and "--" are left
// out because they have none.
bool isAssignOp(Tok t) {
  switch (t) {
    case Tok::Define:
    case Tok::Assign:
    case Tok::AddAssign:
    case Tok::SubAssign:
    case Tok::MulAssign:
    case Tok::QuoAssign:
    case Tok::RemAssign:
    case Tok::AndAssign:
    case Tok::OrAssign:
    case Tok::XorAssign:
    case Tok::ShlAssign:
    case Tok::ShrAssign:
    case Tok::AndNotAssign:
      return true;
    default:
      return false;
  }
}
}  // namespace

// Block = "{" StatementList "}" .
int Parser::parseBody() {
  const int lbrace = expect(Tok::LBrace);
  const int last = parseStmtList();
  const int rbrace = expect2(Tok::RBrace);
  // The end is the offset just past "}". If the brace is missing, it falls back to the end of the
  // last statement, or to just past "{" for an empty list.
  return rbrace >= 0 ? rbrace + 1 : last >= 0 ? last : lbrace + 1;
}

int Parser::parseStmtList() {
  int last = -1;
  // "case" and "default" also end the list, so that a clause body stops where the next clause
  // begins. An empty list gives -1, which parseBody relies on.
  while (tok_.tok != Tok::Case && tok_.tok != Tok::Default && tok_.tok != Tok::RBrace &&
         tok_.tok != Tok::Eof) {
    last = parseStmt();
  }
  return last;
}

int Parser::parseStmt() {
  Depth depth(this);
  if (!depth.ok) return tok_.offset;
  const int start = tok_.offset;
  switch (tok_.tok) {
    case Tok::Const:
    case Tok::Type:
    case Tok::Var:
      parseDecl(isStmtStart, false);
      return decl_end_;
    case Tok::Ident:
    case Tok::Int:
    case Tok::Float:
    case Tok::Imag:
    case Tok::Char:
    case Tok::String:
    case Tok::Func:
    case Tok::LParen:
    case Tok::LBrack:
    case Tok::Struct:
    case Tok::Map:
    case Tok::Chan:
    case Tok::Interface:
    case Tok::Add:
    case Tok::Sub:
    case Tok::Mul:
    case Tok::And:
    case Tok::Xor:
    case Tok::Arrow:
    case Tok::Not: {
      // a labeled statement has consumed its statement already, semicolon included
      const Stmt s = parseSimpleStmt(SimpleMode::LabelOk);
      if (s.kind != Stmt::Kind::Labeled) expectSemi();
      return s.end;
    }
    case Tok::Go:
    case Tok::Defer: {
      const Tok keyword = tok_.tok;
      next();
      const int end = parseCallExpr(start, keyword == Tok::Go ? "go" : "defer");
      expectSemi();
      return end;
    }
    case Tok::Return: {
      next();
      // A bare "return" ends after its 6 letters; otherwise the last value gives the end. "}" is
      // checked as well because "{ return }" needs no semicolon.
      int end = start + 6;
      if (tok_.tok != Tok::Semicolon && tok_.tok != Tok::RBrace)
        end = at(parseList(true).back()).end;
      expectSemi();
      return end;
    }
    case Tok::Break:
    case Tok::Continue:
    case Tok::Goto:
    case Tok::Fallthrough: {
      const Tok keyword = tok_.tok;
      int end = tok_.end;
      next();
      // A label is optional after break, continue and goto at this point, and is not read after
      // fallthrough.
      if (keyword != Tok::Fallthrough && tok_.tok == Tok::Ident) end = at(parseIdent()).end;
      expectSemi();
      return end;
    }
    case Tok::LBrace: {
      const int end = parseBody();
      expectSemi();
      return end;
    }
    case Tok::If:
      return parseIfStmt();
    case Tok::Switch:
      return parseSwitchStmt();
    case Tok::Select:
      return parseSelectStmt();
    case Tok::For:
      return parseForStmt();
    case Tok::Semicolon: {
      // An automatic semicolon has the literal "\n" and takes no room in the source, so the empty
      // statement ends where it starts. A written ";" is one byte long.
      const int end = tok_.lit == "\n" ? start : start + 1;
      next();
      return end;
    }
    case Tok::RBrace:
      // parseStmtList stops before "}", so this case serves a label directly in front of it, as in
      // "L: }". The brace is left for parseBody.
      return start;  // a semicolon may be left out before "}"
    default:
      errorExpected(start, "statement");
      advance(isStmtStart);
      return tok_.offset;
  }
}

// SimpleStmt = ExpressionStmt | SendStmt | IncDecStmt | Assignment | ShortVarDecl .
Stmt Parser::parseSimpleStmt(SimpleMode mode, bool* is_range) {
  Stmt s;
  s.pos = tok_.offset;
  // Whether these expressions are a left-hand side, a label or the statement itself is known only
  // from the token that follows them.
  const std::vector<int> x = parseList(false);
  if (isAssignOp(tok_.tok)) {
    s.kind = Stmt::Kind::Assign;
    s.tok = tok_.tok;
    s.tok_pos = tok_.offset;
    s.lhs = static_cast<int>(x.size());
    s.lhs_last = x.back();
    next();
    // "range" is taken only after ":=" or "=", so "x += range y" goes to the ordinary list below.
    // In the range case the rhs fields are not set and is_range tells the caller.
    if (mode == SimpleMode::RangeOk && tok_.tok == Tok::Range &&
        (s.tok == Tok::Define || s.tok == Tok::Assign)) {
      next();
      s.end = at(parseRhs()).end;
      if (is_range != nullptr) *is_range = true;
    } else {
      const std::vector<int> y = parseList(true);
      s.rhs = static_cast<int>(y.size());
      s.rhs_first = y.front();
      s.end = at(y.back()).end;
    }
    return s;
  }
  // Several expressions make sense only before an assignment. After the error, parsing goes on
  // with the first one.
  if (x.size() > 1) errorExpected(at(x[0]).pos, "1 expression");
  s.kind = Stmt::Kind::Other;
  switch (tok_.tok) {
    case Tok::Colon: {
      const int colon = tok_.offset;
      next();
      if (mode == SimpleMode::LabelOk && at(x[0]).kind == NodeKind::Ident) {
        s.kind = Stmt::Kind::Labeled;
        // The labeled statement is parsed recursively, and its end becomes the end of the whole.
        s.end = parseStmt();
        return s;
      }
      // blamed on the colon: the offending token before it may share the line
      error(colon, "illegal label declaration");
      s.kind = Stmt::Kind::Bad;
      s.end = colon + 1;
      return s;
    }
    case Tok::Arrow:
      next();
      s.end = at(parseRhs()).end;
      break;
    case Tok::Inc:
    case Tok::Dec:
      // "++" and "--" are both two bytes long.
      s.end = tok_.offset + 2;
      next();
      break;
    default:
      s.kind = Stmt::Kind::Expr;
      // Only a plain expression fills x. Sends and "++" keep the kind Other, which lets makeExpr
      // reject them where a condition is wanted.
      s.x = x[0];
      s.end = at(x[0]).end;
  }
  return s;
}

// GoStmt = "go" Expression . DeferStmt = "defer" Expression . Without a call, the statement
// ends after its keyword.
int Parser::parseCallExpr(int keyword_pos, std::string_view call_type) {
  int x = parseRhs();  // could be a conversion: (some type)(x)
  const int t = unparen(x);
  // unparen gives back the same node when there is nothing to strip, so a difference shows that
  // parentheses were there.
  if (t != x) {
    error(at(x).pos, fmt::format("expression in {} must not be parenthesized", call_type));
    x = t;
  }
  if (at(x).kind == NodeKind::Call) return at(x).end;
  // A Bad node stands for input that has already been reported, so no second message is added.
  if (at(x).kind != NodeKind::Bad) {
    error(at(x).end, fmt::format("expression in {} must be function call", call_type));
  }
  // call_type has the same spelling as the keyword, so its length gives the end: "defer" at offset
  // 10 ends at 15.
  return keyword_pos + static_cast<int>(call_type.size());
}

// Reports a statement that stands where an expression is required, such as "x = 1" as a condition.
// An absent statement passes, so a caller that needs one must check for that itself.
void Parser::makeExpr(const Stmt& stmt, std::string_view want) {
  if (stmt.kind == Stmt::Kind::None || stmt.kind == Stmt::Kind::Expr) return;
  const char* found = stmt.kind == Stmt::Kind::Assign ? "assignment" : "simple statement";
  error(stmt.pos,
        fmt::format("expected {}, found {} (missing parentheses around composite literal?)", want,
                    found));
}

}  // namespace golang::detail
