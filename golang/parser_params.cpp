// Struct fields, function signatures and parameter lists (type parameters included), and
// interface elements.
#include "golang/parser_impl.hpp"

namespace golang::detail {

// FieldDecl = ( IdentifierList Type | EmbeddedField ) [ Tag ] .
void Parser::parseFieldDecl(std::vector<StructField>& fields) {
  StructField field;
  field.pos = pos(tok_.offset);
  int type = -1;
  if (tok_.tok == Tok::Ident) {
    int name = parseIdent();
    // One token after the identifier is enough to recognize an embedded field: a dot, a tag or the
    // end of the declaration. Anything else makes the identifier a field name.
    if (tok_.tok == Tok::Period || tok_.tok == Tok::String || tok_.tok == Tok::Semicolon ||
        tok_.tok == Tok::RBrace) {
      type = tok_.tok == Tok::Period ? parseQualifiedIdent(name) : name;  // embedded
    } else {
      field.names.push_back(text(name));
      while (tok_.tok == Tok::Comma) {
        next();
        field.names.push_back(text(parseIdent()));
      }
      // Only a single name before "[" is ambiguous: "a [4]int" is a named field, "T[int]" an
      // embedded instance. After "a, b" the names are certain, so a plain type follows.
      if (field.names.size() == 1 && tok_.tok == Tok::LBrack) {
        type = parseArrayFieldOrTypeInstance(name);
        // The callee sets name to -1 for an embedded instance, so the name pushed above has to be
        // taken back.
        if (name < 0) field.names.clear();
      } else {
        type = parseType();
      }
    }
  } else if (tok_.tok == Tok::Mul) {
    const int star = tok_.offset;
    next();
    if (tok_.tok == Tok::LParen) {
      error(tok_.offset, "cannot parenthesize embedded type");
      next();
      type = parseQualifiedIdent(-1);
      if (tok_.tok == Tok::RParen) next();
    } else {
      type = parseQualifiedIdent(-1);
    }
    // The end is prev_end_ and not the end of the inner type, because a ")" may have been consumed
    // after it.
    type = add(Node{NodeKind::Star, Tok::Illegal, star, prev_end_, type});
  } else if (tok_.tok == Tok::LParen) {
    const int start = tok_.offset;
    error(tok_.offset, "cannot parenthesize embedded type");
    next();
    if (tok_.tok == Tok::Mul) next();
    type = parseQualifiedIdent(-1);
    if (tok_.tok == Tok::RParen) next();
    type = add(Node{NodeKind::Paren, Tok::Illegal, start, prev_end_, type});
  } else {
    const int start = tok_.offset;
    errorExpected(start, "field name or embedded type");
    advance(isExprEnd);
    type = bad(start);
  }
  // One entry covers the whole declaration: "a, b int" gives a single StructField with two names
  // and one type text.
  field.type_text = text(type);
  if (tok_.tok == Tok::String) {
    field.tag = std::string(tok_.lit);
    next();
  }
  expectSemi();
  fields.push_back(std::move(field));
}

// FunctionType = "func" Signature . Signature = Parameters [ Result ] .
int Parser::parseFuncType() {
  const int start = expect(Tok::Func);
  std::vector<Param> tparams;
  const int tparams_at = tok_.offset;
  // Type parameters are accepted here only so that "func[T any](x T)" is read to its end and gets
  // one specific error.
  parseParameters(true, &tparams, nullptr);
  if (!tparams.empty()) error(tparams_at, "function type must have no type parameters");
  parseResult();
  return add(Node{NodeKind::FuncType, Tok::Illegal, start, prev_end_});
}

// [ TypeParameters ] Parameters, where TypeParameters = "[" TypeParamList [ "," ] "]" .
void Parser::parseParameters(bool accept_tparams, std::vector<Param>* tparams,
                             std::vector<Param>* params, bool dddok) {
  if (accept_tparams && tok_.tok == Tok::LBrack) {
    next();
    std::vector<Param> list = parseParameterList(-1, -1, Tok::RBrack);
    const int rbrack = expect(Tok::RBrack);
    if (list.empty()) error(rbrack, "empty type parameter list");
    if (tparams != nullptr) *tparams = std::move(list);
  }
  expect(Tok::LParen);
  std::vector<Param> list;
  if (tok_.tok != Tok::RParen) list = parseParameterList(-1, -1, Tok::RParen, dddok);
  expect(Tok::RParen);
  if (params != nullptr) *params = std::move(list);
}

// Result = Parameters | Type .
void Parser::parseResult(std::vector<Param>* results) {
  // An opening parenthesis is read as a result list, so "(int)" is a list with one unnamed result
  // and not a parenthesized type.
  if (tok_.tok == Tok::LParen) {
    parseParameters(false, nullptr, results, false);
    return;
  }
  const int type = tryIdentOrType();
  // Having no result is legal: tryIdentOrType then gives -1 and results stays as it was. A bare
  // type is stored without a name.
  if (results != nullptr && type >= 0) results->push_back(Param{-1, type});
}

// ParameterDecl = [ IdentifierList ] [ "..." ] Type . A type parameter list is closed by
// "]" and allows type sets ("~int | string") as constraints.
std::vector<Param> Parser::parseParameterList(int name0, int type0, Tok closing, bool dddok) {
  // The closing token also selects the mode: "]" turns on type sets and the messages for type
  // parameters.
  const bool tparams = closing == Tok::RBrack;
  const int pos0 = name0 >= 0 ? at(name0).pos : type0 >= 0 ? at(type0).pos : tok_.offset;
  std::vector<Param> list;
  int named = 0;  // parameters with an explicit name and type
  int typed = 0;  // parameters with an explicit type
  // A name0 from the caller forces the first round even if the current token is already the
  // closing one. This happens when parseTypeSpec has split "P *[]int" into name and constraint
  // before the "]".
  while (name0 >= 0 || (tok_.tok != closing && tok_.tok != Tok::Eof)) {
    Param par;
    if (type0 >= 0) {
      par = Param{name0, tparams ? embeddedElem(type0) : type0};
    } else {
      par = parseParamDecl(name0, tparams);
    }
    // Both must be cleared after the first round; otherwise the same parameter would be added
    // again and the loop condition would stay true.
    name0 = type0 = -1;
    // parseParamDecl returns neither name nor type after a token it cannot use, and such an entry
    // is dropped.
    if (par.name >= 0 || par.type >= 0) {
      list.push_back(par);
      named += par.name >= 0 && par.type >= 0;
      typed += par.type >= 0;
    }
    if (!atComma("parameter list", closing)) break;
    next();
  }
  if (list.empty()) return list;
  // A lone identifier was stored as a name, since its role is known only once the list is
  // complete. "(int, string)" gives named 0 and typed 0, so both names become types.
  if (named == 0) {
    // all unnamed: the names found are type names
    for (Param& par : list) {
      if (par.name >= 0) par = Param{-1, par.name};
    }
    if (tparams) {
      // Both counts are 0 here when the list holds only bare identifiers, as in "[P, Q]", so the
      // constraint is missing. If some entry had a type, it is the name that is missing.
      if (named == typed) {
        error(tok_.offset, "missing type constraint");
      } else {
        error(pos0, list.size() == 1 ? "missing type parameter name or invalid array length"
                                     : "missing type parameter name");
      }
    }
  } else if (named != static_cast<int>(list.size())) {
    // some named: all must be named
    int err_pos = -1;
    int type = -1;
    // The walk goes backwards because a type also applies to the bare names before it. In "(a, b
    // int, c string)" c has string, b has int, and a takes int from b. The last write to err_pos
    // wins, so it ends at the leftmost offender.
    for (int i = static_cast<int>(list.size()) - 1; i >= 0; --i) {
      Param& par = list[i];
      if (par.type >= 0) {
        type = par.type;
        if (par.name < 0) err_pos = at(type).pos;
      } else if (type >= 0) {
        par.type = type;
      } else {
        // No type stands to the right of this name, as for b in "(a int, b)".
        err_pos = at(par.name).pos;
      }
    }
    if (err_pos >= 0) {
      // Equal counts mean that each type came with a name, so the gap is a trailing bare name: "(a
      // int, b)" has 1 and 1. "(a int, []string)" has 1 and 2, so there a name is missing.
      if (named == typed) {
        error(tok_.offset, tparams ? "missing type constraint" : "missing parameter type");
      } else if (tparams) {
        error(err_pos, list.size() == 1 ? "missing type parameter name or invalid array length"
                                        : "missing type parameter name");
      } else {
        error(err_pos, "missing parameter name");
      }
    }
  }
  checkDots(list, dddok);
  return list;
}

// "...T" is only for the last parameter of a function's parameter list.
void Parser::checkDots(const std::vector<Param>& list, bool dddok) {
  for (size_t i = 0; i < list.size(); ++i) {
    const int type = list[i].type;
    // Types have been spread over the names by now, so "(a, b ...int)" is caught too: a at index 0
    // carries the Ellipsis type, and 0 + 1 is not 2.
    if (type < 0 || at(type).kind != NodeKind::Ellipsis || (dddok && i + 1 == list.size()))
      continue;
    error(at(type).pos, dddok ? "can only use ... with final parameter" : "invalid use of ...");
    return;
  }
}

// Reads one entry, starting behind name if the caller has already consumed it. The result may hold
// a name, a type, both or neither; parseParameterList settles what a lone name means.
Param Parser::parseParamDecl(int name, bool type_sets_ok) {
  Param f;
  if (name < 0 && type_sets_ok && tok_.tok == Tok::Tilde) return Param{-1, embeddedElem(-1)};
  if (name >= 0 || tok_.tok == Tok::Ident) {
    f.name = name >= 0 ? name : parseIdent();
    switch (tok_.tok) {
      case Tok::Ident:
      case Tok::Mul:
      case Tok::Arrow:
      case Tok::Func:
      case Tok::Chan:
      case Tok::Map:
      case Tok::Struct:
      case Tok::Interface:
      case Tok::LParen:
        f.type = parseType();
        break;
      case Tok::LBrack:
        // f.name is passed by reference: "a [4]int" keeps it, while "List[int]" resets it to -1
        // and the instance becomes the type.
        f.type = parseArrayFieldOrTypeInstance(f.name);
        break;
      case Tok::Ellipsis:
        f.type = parseDotsType();
        return f;
      case Tok::Period:
        f.type = parseQualifiedIdent(f.name);
        // In "pkg.T" the identifier was the package part of the type, so the entry is unnamed.
        f.name = -1;
        break;
      case Tok::Tilde:
        if (type_sets_ok) {
          f.type = embeddedElem(-1);
          return f;
        }
        break;
      case Tok::Or:
        if (type_sets_ok) {
          // In "A | B" the identifier turns out to be the first term of a union, so it moves from
          // name to type.
          f.type = embeddedElem(f.name);
          f.name = -1;
          return f;
        }
        break;
      default:
        break;
    }
  } else {
    switch (tok_.tok) {
      case Tok::Mul:
      case Tok::Arrow:
      case Tok::Func:
      case Tok::LBrack:
      case Tok::Chan:
      case Tok::Map:
      case Tok::Struct:
      case Tok::Interface:
      case Tok::LParen:
        f.type = parseType();
        break;
      case Tok::Ellipsis:
        f.type = parseDotsType();
        return f;
      default:
        errorExpected(tok_.offset, "')'");
        advance(isExprEnd);
        break;
    }
  }
  // parseType stops before "|", so for "P []int | string" the rest of the constraint is joined on
  // here.
  if (type_sets_ok && tok_.tok == Tok::Or && f.type >= 0) f.type = embeddedElem(f.type);
  return f;
}

}  // namespace golang::detail
