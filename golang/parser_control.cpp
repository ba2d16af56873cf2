// Control statements: if, switch (expression and type switches), select and for. Their
// clauses are parsed with expr_lev_ < 0, so that "{" after an expression opens the body.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// IfStmt = "if" [ SimpleStmt ";" ] Expression Block [ "else" ( IfStmt | Block ) ] .
int Parser::parseIfStmt() {
  // An else-if chain recurses once per link, so each link counts as a nesting level. Past the
  // limit the current token is Eof, and the offset returned is the source's end.
  Depth depth(this);
  if (!depth.ok) return tok_.offset;
  expect(Tok::If);
  parseIfHeader();
  const int body_end = parseBody();
  if (tok_.tok != Tok::Else) {
    expectSemi();
    return body_end;
  }
  next();
  // The nested call takes the semicolon that ends the whole chain, so none may be expected here.
  if (tok_.tok == Tok::If) return parseIfStmt();
  if (tok_.tok == Tok::LBrace) {
    const int end = parseBody();
    expectSemi();
    return end;
  }
  errorExpected(tok_.offset, "if statement or block");
  return tok_.offset;
}

// Reads up to the body's "{" without consuming it. Whether the first statement is the initializer
// or the condition shows only afterwards: in "if x {" it becomes cond, in "if x := f(); x {" a
// second one is read.
void Parser::parseIfHeader() {
  if (tok_.tok == Tok::LBrace) {
    error(tok_.offset, "missing condition in if statement");
    return;
  }
  // Put back at the end rather than set to 0, as the if may stand in a function literal, which
  // raises the level.
  const int prev_lev = expr_lev_;
  expr_lev_ = -1;
  Stmt init;
  if (tok_.tok != Tok::Semicolon) {
    if (tok_.tok == Tok::Var) {  // taken, with a complaint
      next();
      error(tok_.offset, "var declaration not allowed in if initializer");
    }
    init = parseSimpleStmt(SimpleMode::Basic);
  }
  Stmt cond;
  // Stays -1 when the semicolon itself is missing: expect has then complained, and no second
  // message follows.
  int semi_pos = -1;
  bool semi_newline = false;
  if (tok_.tok != Tok::LBrace) {
    if (tok_.tok == Tok::Semicolon) {
      semi_pos = tok_.offset;
      // True when the line broke before "{", as after "if x := f()", which selects the newline
      // message below.
      semi_newline = tok_.lit == "\n";
      next();
    } else {
      expect(Tok::Semicolon);
    }
    if (tok_.tok != Tok::LBrace) cond = parseSimpleStmt(SimpleMode::Basic);
  } else {
    cond = init;
  }
  if (cond.kind != Stmt::Kind::None) {
    makeExpr(cond, "boolean expression");
  } else if (semi_pos >= 0) {
    error(semi_pos, semi_newline ? "unexpected newline, expecting { after if clause"
                                 : "missing condition in if statement");
  }
  expr_lev_ = prev_lev;
}

// Accepts "x.(type)" and "v := x.(type)", with one expression on each side; parentheses are not
// looked through.
bool Parser::isTypeSwitchGuard(const Stmt& s) {
  auto isAssert = [&](int x) { return x >= 0 && at(x).kind == NodeKind::TypeAssert && at(x).flag; };
  if (s.kind == Stmt::Kind::Expr) return isAssert(s.x);
  if (s.kind != Stmt::Kind::Assign || s.lhs != 1 || s.rhs != 1 || !isAssert(s.rhs_first)) {
    return false;
  }
  if (s.tok == Tok::Assign) {
    error(s.tok_pos, "expected ':=', found '='");  // taken, with a complaint
    return true;
  }
  return s.tok == Tok::Define;
}

// SwitchStmt = "switch" [ SimpleStmt ";" ] [ Expression | TypeSwitchGuard ] "{" { Clause } "}" .
int Parser::parseSwitchStmt() {
  expect(Tok::Switch);
  Stmt s2;
  if (tok_.tok != Tok::LBrace) {
    const int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_.tok != Tok::Semicolon) s2 = parseSimpleStmt(SimpleMode::Basic);
    if (tok_.tok == Tok::Semicolon) {
      next();
      // What stood before ";" was the initializer; without this reset "switch x := f(); {" would
      // treat it as the tag.
      s2 = Stmt{};
      if (tok_.tok != Tok::LBrace) s2 = parseSimpleStmt(SimpleMode::Basic);
    }
    expr_lev_ = prev_lev;
  }
  const bool type_switch = isTypeSwitchGuard(s2);
  expect(Tok::LBrace);
  while (tok_.tok == Tok::Case || tok_.tok == Tok::Default) parseCaseClause();
  const int rbrace = expect(Tok::RBrace);
  expectSemi();
  // Checked after the body, so its error may be recorded after those of the clauses; Run sorts by
  // position.
  if (!type_switch) makeExpr(s2, "switch expression");
  return rbrace + 1;
}

// Type and expression lists share parseList, since an operand may be a type, so the clause need
// not know its kind of switch.
void Parser::parseCaseClause() {
  if (tok_.tok == Tok::Case) {
    next();
    parseList(true);
  } else {
    expect(Tok::Default);
  }
  expect(Tok::Colon);
  parseStmtList();
}

// SelectStmt = "select" "{" { CommClause } "}" .
int Parser::parseSelectStmt() {
  expect(Tok::Select);
  expect(Tok::LBrace);
  while (tok_.tok == Tok::Case || tok_.tok == Tok::Default) parseCommClause();
  const int rbrace = expect(Tok::RBrace);
  expectSemi();
  return rbrace + 1;
}

// CommClause = ( "case" ( SendStmt | RecvStmt ) | "default" ) ":" StatementList .
void Parser::parseCommClause() {
  if (tok_.tok == Tok::Case) {
    next();
    // Passes false because "=" must stay an assignment here, as in "case v = <-ch:".
    const std::vector<int> lhs = parseList(false);
    if (tok_.tok == Tok::Arrow) {
      if (lhs.size() > 1) errorExpected(at(lhs[0]).pos, "1 expression");
      next();
      parseRhs();
    } else if (tok_.tok == Tok::Assign || tok_.tok == Tok::Define) {
      if (lhs.size() > 2) errorExpected(at(lhs[0]).pos, "1 or 2 expressions");
      next();
      parseRhs();
    } else if (lhs.size() > 1) {
      errorExpected(at(lhs[0]).pos, "1 expression");
    }
  } else {
    expect(Tok::Default);
  }
  expect(Tok::Colon);
  parseStmtList();
}

// ForStmt = "for" [ Condition | ForClause | RangeClause ] Block .
int Parser::parseForStmt() {
  expect(Tok::For);
  Stmt s2;
  bool is_range = false;
  if (tok_.tok != Tok::LBrace) {
    const int prev_lev = expr_lev_;
    expr_lev_ = -1;
    if (tok_.tok != Tok::Semicolon) {
      if (tok_.tok == Tok::Range) {  // "for range x"
        next();
        parseRhs();
        is_range = true;
      } else {
        s2 = parseSimpleStmt(SimpleMode::RangeOk, &is_range);
      }
    }
    if (!is_range && tok_.tok == Tok::Semicolon) {
      next();
      // Of "i := 0; i < 3; i++" only the condition is kept in s2, for makeExpr below; the other
      // two are parsed and dropped.
      s2 = Stmt{};
      if (tok_.tok != Tok::Semicolon) s2 = parseSimpleStmt(SimpleMode::Basic);
      expectSemi();
      if (tok_.tok != Tok::LBrace) parseSimpleStmt(SimpleMode::Basic);
    }
    expr_lev_ = prev_lev;
  }
  const int end = parseBody();
  expectSemi();
  if (is_range) {
    // "for a, b, c := range x" is blamed at c; "for range x" leaves lhs at 0 and passes.
    if (s2.lhs > 2) errorExpected(at(s2.lhs_last).pos, "at most 2 expressions");
    return end;
  }
  makeExpr(s2, "boolean or range expression");
  return end;
}

}  // namespace golang::detail
