// The small syntax tree that callers of the Go parser need: the package clause, imports,
// top-level declarations with their specs, struct fields with raw tags, functions with their
// receivers, the qualifiers of selectors and the comments. Bodies and expressions are checked
// for syntax but kept only as source text where a caller reads them.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace golang {

// 1-based line and column; the column counts bytes, as gofmt reports it.
struct Pos {
  int line = 0;
  int col = 0;
  friend bool operator==(const Pos&, const Pos&) = default;
  friend auto operator<=>(const Pos&, const Pos&) = default;
};

// A value expression, kept as its source text.
struct Expr {
  bool is_basic_lit = false;  // a number, rune or string literal standing alone
  std::string text;           // a literal as scanned: a raw string loses its carriage returns
  Pos pos;
  Pos end;
};

struct ImportSpec {
  std::string name;  // the alias ("_", "." or a name), or "" when there is none
  std::string path;  // unquoted
  Pos pos;           // start of the import (its alias when there is one)
  Pos end;           // just after the path literal
};

struct StructField {
  std::vector<std::string> names;  // empty when the field is embedded
  std::string type_text;           // source text of the type
  std::optional<std::string> tag;  // raw literal, quotes included
  Pos pos;
};

struct ValueSpec {
  std::vector<std::string> names;
  std::vector<Expr> values;  // may be shorter than names, or empty
  std::optional<std::string> type_text;
  Pos pos;
};

struct TypeSpec {
  std::string name;
  bool is_struct = false;
  bool is_alias = false;  // written with "="
  std::vector<StructField> fields;
  std::string type_text;  // source text of the type
  Pos pos;
};

struct FuncDecl {
  std::string name;
  std::optional<std::string> receiver_type;  // source text, e.g. "*PsX"
  std::vector<std::string> param_types;      // one per parameter, "a, b string" gives two
  std::vector<std::string> result_types;     // one per result
  Pos pos;                                   // the "func" keyword
  Pos end;                                   // just after the body, or the signature
};

struct GenDecl {
  enum class Kind { Import, Const, Var, Type } kind = Kind::Import;
  bool parenthesized = false;
  std::vector<ImportSpec> imports;
  std::vector<ValueSpec> values;
  std::vector<TypeSpec> types;
  Pos pos;  // the keyword
  Pos end;  // just after ")" or after the single spec
};

// One top-level declaration in source order: an index into File::gen_decls or File::funcs.
struct DeclRef {
  enum class Kind { Gen, Func } kind = Kind::Gen;
  std::size_t index = 0;
  Pos pos;
  Pos end;
};

struct Comment {
  std::string text;  // "//..." or "/*...*/", carriage returns removed
  Pos pos;
  Pos end;
};

struct File {
  std::string package_name;
  Pos package_pos;  // the "package" keyword
  std::vector<GenDecl> gen_decls;
  std::vector<FuncDecl> funcs;
  std::vector<DeclRef> decls;        // every top-level declaration in order
  std::vector<ImportSpec> imports;   // all imports, in order
  std::set<std::string> qualifiers;  // X of every selector X.Sel where X is an identifier
  std::vector<Comment> comments;     // in source order
  Pos end;                           // end of the source
};

}  // namespace golang
