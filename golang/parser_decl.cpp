// The source file and its declarations: package clause, imports, const, var and type specs,
// and function declarations, recorded into the File that callers receive.
#include <algorithm>

#include "golang/parser_impl.hpp"

namespace golang::detail {
namespace {

// Drops one byte at each end, which suits both quoted and raw strings. Escapes are left as
// written, and a text shorter than two bytes comes back whole.
std::string unquote(std::string_view lit) {
  if (lit.size() >= 2) return std::string(lit.substr(1, lit.size() - 2));
  return std::string(lit);
}

}  // namespace

// SourceFile = PackageClause ";" { ImportDecl ";" } { TopLevelDecl ";" } .
void Parser::parseFile() {
  // Input whose very first token is already broken is likely no Go source at all.
  if (!errors_.empty()) return;
  file_.package_pos = pos(expect(Tok::Package));
  const int name = parseIdent();
  file_.package_name = at(name).kind == NodeKind::Ident ? text(name) : "_";
  expectSemi();
  if (!errors_.empty()) return;  // nothing after a broken package clause is worth reading
  // Starting at Import lets the leading imports pass. Only the first import after another
  // declaration is reported: in "import, var, import, import" the third draws the error, and the
  // fourth follows an import again.
  Tok prev = Tok::Import;
  while (tok_.tok != Tok::Eof) {
    if (tok_.tok == Tok::Import && prev != Tok::Import) {
      error(tok_.offset, "imports must appear before other declarations");
    }
    prev = tok_.tok;
    parseDecl(isDeclStart, true);
  }
}

// identifier = letter { letter | unicode_digit } .
int Parser::parseIdent() {
  const int start = tok_.offset;
  if (tok_.tok == Tok::Ident) {
    const int end = tok_.end;
    next();
    return add(Node{NodeKind::Ident, Tok::Illegal, start, end});
  }
  // Reports the error and also steps over the wrong token. The Bad node has no width, so its text
  // is empty and callers can use the index as usual.
  expect(Tok::Ident);
  return add(Node{NodeKind::Bad, Tok::Illegal, start, start});
}

// TopLevelDecl = Declaration | FunctionDecl | MethodDecl .
void Parser::parseDecl(bool (*sync)(Tok), bool top_level) {
  switch (tok_.tok) {
    case Tok::Import:
    case Tok::Const:
    case Tok::Var:
    case Tok::Type: {
      GenDecl decl = parseGenDecl(tok_.tok, top_level);
      // A local declaration is parsed for its errors and its extent only; decl_end_ still tells
      // the caller where it ended.
      if (!top_level) return;
      // The size before the push is the index the declaration is about to get, so the reference
      // must be added first, while decl is not yet moved from.
      file_.decls.push_back(
          DeclRef{DeclRef::Kind::Gen, file_.gen_decls.size(), decl.pos, decl.end});
      file_.gen_decls.push_back(std::move(decl));
      return;
    }
    case Tok::Func:
      if (top_level) {
        FuncDecl fn = parseFuncDecl();
        file_.decls.push_back(DeclRef{DeclRef::Kind::Func, file_.funcs.size(), fn.pos, fn.end});
        file_.funcs.push_back(std::move(fn));
        return;
      }
      [[fallthrough]];
    default:
      errorExpected(tok_.offset, "declaration");
      // At top level the stop set has no "func", so after a stray token, functions are skipped up
      // to the next import, const, type or var.
      advance(sync);
  }
}

// Decl = keyword ( Spec | "(" { Spec ";" } ")" ) .
GenDecl Parser::parseGenDecl(Tok keyword, bool top_level) {
  GenDecl decl;
  decl.kind = keyword == Tok::Import  ? GenDecl::Kind::Import
              : keyword == Tok::Const ? GenDecl::Kind::Const
              : keyword == Tok::Var   ? GenDecl::Kind::Var
                                      : GenDecl::Kind::Type;
  decl.pos = pos(expect(keyword));
  auto one = [&] {
    if (keyword == Tok::Import) {
      decl.imports.push_back(parseImportSpec());
      if (top_level) file_.imports.push_back(decl.imports.back());
    } else if (keyword == Tok::Type) {
      decl.types.push_back(parseTypeSpec());
    } else {
      decl.values.push_back(parseValueSpec(keyword));
    }
  };
  if (tok_.tok == Tok::LParen) {
    decl.parenthesized = true;
    next();
    while (tok_.tok != Tok::RParen && tok_.tok != Tok::Eof) one();
    // With ")" missing at the end of a 40-byte source, expect returns 40; the clamp keeps the end
    // at 40, not 41.
    decl_end_ = std::min(expect(Tok::RParen) + 1, static_cast<int>(src_.size()));
    decl.end = pos(decl_end_);
    expectSemi();
  } else {
    // The end of the keyword. A spec_end_ beyond it was set by this spec; otherwise it is left
    // from an earlier one and prev_end_ is used. For "var x int;" at offset 0, 9 > 3 gives an end
    // of 9, without the semicolon.
    const int before = prev_end_;
    one();
    decl_end_ = spec_end_ > before ? spec_end_ : prev_end_;
    decl.end = pos(decl_end_);
  }
  return decl;
}

// ImportSpec = [ "." | PackageName ] ImportPath .
ImportSpec Parser::parseImportSpec() {
  ImportSpec spec;
  spec.pos = pos(tok_.offset);
  if (tok_.tok == Tok::Ident) {
    spec.name = text(parseIdent());
  } else if (tok_.tok == Tok::Period) {
    spec.name.assign(1, '.');
    next();
  }
  const int start = tok_.offset;
  if (tok_.tok == Tok::String) {
    spec.path = unquote(tok_.lit);
    spec.end = pos(tok_.end);
    next();
  } else if (IsLiteral(tok_.tok)) {
    error(start, "import path must be a string");
    next();
  } else {
    error(start, "missing import path");
    // Stops at the semicolon, if there is one, so that expectSemi below does not complain again.
    advance(isExprEnd);
  }
  if (spec.end.line == 0) spec.end = pos(prev_end_);
  // Must be taken before expectSemi, since consuming a written ";" moves prev_end_ past it.
  spec_end_ = prev_end_;
  expectSemi();
  return spec;
}

// ConstSpec = IdentifierList [ [ Type ] "=" ExpressionList ] .
// VarSpec   = IdentifierList ( Type [ "=" ExpressionList ] | "=" ExpressionList ) .
ValueSpec Parser::parseValueSpec(Tok keyword) {
  ValueSpec spec;
  spec.pos = pos(tok_.offset);
  spec.names.push_back(text(parseIdent()));
  while (tok_.tok == Tok::Comma) {
    next();
    spec.names.push_back(text(parseIdent()));
  }
  int type = -1;
  std::vector<int> values;
  if (keyword == Tok::Const) {
    // type and values are always taken, for more tolerant parsing
    if (tok_.tok != Tok::Eof && tok_.tok != Tok::Semicolon && tok_.tok != Tok::RParen) {
      // Yields -1 when no type stands here, as in "x = 1". A bare name in a const group does not
      // get this far.
      type = tryIdentOrType();
      if (tok_.tok == Tok::Assign) {
        next();
        values = parseList(true);
      }
    }
  } else {
    if (tok_.tok != Tok::Assign) type = parseType();
    if (tok_.tok == Tok::Assign) {
      next();
      values = parseList(true);
    }
  }
  if (type >= 0) spec.type_text = text(type);
  for (int v : values) {
    const Node& n = at(v);
    // Literals are taken from lits_, where carriage returns are already removed; other values are
    // cut from the source. A literal in parentheses is a Paren node and does not count as one.
    const bool lit = n.kind == NodeKind::BasicLit;
    std::string value = lit ? std::string(lits_[n.aux]) : text(v);
    spec.values.push_back(Expr{lit, std::move(value), pos(n.pos), pos(n.end)});
  }
  spec_end_ = prev_end_;
  expectSemi();
  return spec;
}

}  // namespace golang::detail
