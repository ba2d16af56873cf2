// The parser's working state, shared by the parser_*.cpp files and private to them. The
// grammar is the Go language's; error recovery and error positions follow the Go
// toolchain's parser, so that gofmt and this parser blame the same place.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "golang/ast.hpp"
#include "golang/scanner.hpp"

namespace golang::detail {

// Expression and type nodes, kept only as far as parsing decisions and source text need.
enum class NodeKind : unsigned char {
  Bad,
  Ident,
  BasicLit,
  Paren,
  Selector,
  TypeAssert,
  Index,
  IndexList,
  Slice,
  Call,
  Star,
  Unary,
  Binary,
  KeyValue,
  CompositeLit,
  FuncLit,
  Ellipsis,
  ArrayType,
  StructType,
  FuncType,
  InterfaceType,
  MapType,
  ChanType,
};

struct Node {
  NodeKind kind = NodeKind::Bad;
  Tok op = Tok::Illegal;  // operator of Unary and Binary
  int pos = 0;            // offsets into the source
  int end = 0;
  int x = -1;         // first operand / element / function; -1 for none
  int y = -1;         // second operand / first argument
  int count = 0;      // number of arguments or indices
  int aux = -1;       // ChanType: arrow; StructType: index into struct_fields_;
                      // BasicLit: index into lits_; Binary: operator offset
  int dir = 0;        // ChanType: 1 send only, 2 receive only, 3 both
  bool flag = false;  // Call: has "..."; TypeAssert: ".(type)"
};

struct Param {
  int name = -1;  // Ident node
  int type = -1;
};

enum class SimpleMode { Basic, LabelOk, RangeOk };

// Where resynchronisation after an error may stop.
inline bool isStmtStart(Tok t) {
  switch (t) {
    case Tok::Break:
    case Tok::Const:
    case Tok::Continue:
    case Tok::Defer:
    case Tok::Fallthrough:
    case Tok::For:
    case Tok::Go:
    case Tok::Goto:
    case Tok::If:
    case Tok::Return:
    case Tok::Select:
    case Tok::Switch:
    case Tok::Type:
    case Tok::Var:
      return true;
    default:
      return false;
  }
}

inline bool isDeclStart(Tok t) {
  return t == Tok::Import || t == Tok::Const || t == Tok::Type || t == Tok::Var;
}

inline bool isExprEnd(Tok t) {
  return t == Tok::Comma || t == Tok::Colon || t == Tok::Semicolon || t == Tok::RParen ||
         t == Tok::RBrack || t == Tok::RBrace;
}

// A statement as far as its callers look at it.
struct Stmt {
  enum class Kind { None, Expr, Assign, Labeled, Other, Bad } kind = Kind::None;
  int pos = 0;
  int end = 0;
  int x = -1;              // Expr: the expression
  Tok tok = Tok::Illegal;  // Assign: the operator
  int tok_pos = 0;
  int lhs = 0;         // Assign: number of left-hand expressions
  int lhs_last = -1;   // Assign: the last left-hand expression
  int rhs_first = -1;  // Assign: the first right-hand expression (when there is one)
  int rhs = 0;
};

class Parser {
 public:
  Parser(std::string_view path, std::string_view src);
  base::Result<File> Run();

 private:
  // tokens and errors (parser_core.cpp)
  void next();
  void error(int offset, std::string message);
  void errorExpected(int offset, std::string what);
  int expect(Tok tok);
  int expect2(Tok tok);
  int expectClosing(Tok tok, std::string_view context);
  void expectSemi();
  bool atComma(std::string_view context, Tok follow);
  void advance(bool (*stop)(Tok));
  bool enter();
  void leave() { --depth_; }
  // Counts one level of recursion for its scope; ok is false beyond the limit.
  struct Depth {
    explicit Depth(Parser* parser) : p(parser), ok(parser->enter()) {}
    ~Depth() { p->leave(); }
    Parser* p;
    bool ok;
  };
  int bad(int from) { return add(Node{NodeKind::Bad, Tok::Illegal, from, tok_.offset}); }
  int add(Node node);
  Node& at(int index) { return nodes_[index]; }
  std::string text(int node) const;
  Pos pos(int offset) const { return scanner_.PosOf(offset); }

  // declarations (parser_decl.cpp)
  void parseFile();
  GenDecl parseGenDecl(Tok keyword, bool top_level);
  void parseDecl(bool (*sync)(Tok), bool top_level);
  ImportSpec parseImportSpec();
  ValueSpec parseValueSpec(Tok keyword);
  TypeSpec parseTypeSpec();
  FuncDecl parseFuncDecl();
  int parseIdent();

  // types (parser_type.cpp)
  int parseType();
  int tryIdentOrType();
  int parseTypeName(int ident);
  int parseQualifiedIdent(int ident);
  int parseTypeInstance(int type);
  int parseArrayType(int lbrack, int len);
  int parseArrayFieldOrTypeInstance(int& name);
  int parseStructType();
  void parseFieldDecl(std::vector<StructField>& fields);
  int parsePointerType();
  int parseDotsType();
  int parseFuncType();
  // dddok: "..." may stand before the last parameter's type (not for results).
  void parseParameters(bool accept_tparams, std::vector<Param>* tparams, std::vector<Param>* params,
                       bool dddok = true);
  std::vector<Param> parseParameterList(int name0, int type0, Tok closing, bool dddok = false);
  void checkDots(const std::vector<Param>& list, bool dddok);
  Param parseParamDecl(int name, bool type_sets_ok);
  // results, when given, receives the result list (one unnamed entry for a lone type).
  void parseResult(std::vector<Param>* results = nullptr);
  int parseInterfaceType();
  int parseMethodSpec(bool& has_names);
  int embeddedElem(int x);
  int embeddedTerm();
  int parseMapType();
  int parseChanType();
  int extractName(int x, bool force, int& type);
  bool isTypeElem(int x) const;

  // expressions (parser_expr.cpp)
  int parseOperand();
  int parsePrimaryExpr(int x);
  int parseSelector(int x);
  int parseTypeAssertion(int x);
  int parseIndexOrSliceOrInstance(int x);
  int parseCallOrConversion(int fun);
  int parseLiteralValue(int type);
  int parseElement();
  int parseValue();
  int parseUnaryExpr();
  int parseBinaryExpr(int x, int prec1);
  int parseExpr();
  int parseRhs();
  std::vector<int> parseList(bool in_rhs);
  int parseFuncTypeOrLit();
  int unparen(int x) const;

  // statements (parser_stmt.cpp)
  // Statement parsers return where the statement ends, as Go's tree would say: a block that
  // misses its "}" ends with its last statement.
  int parseBody();
  int parseStmtList();
  int parseStmt();
  Stmt parseSimpleStmt(SimpleMode mode, bool* is_range = nullptr);
  int parseCallExpr(int keyword_pos, std::string_view call_type);
  int parseIfStmt();
  void parseIfHeader();
  int parseSwitchStmt();
  void parseCaseClause();
  int parseSelectStmt();
  void parseCommClause();
  int parseForStmt();
  void makeExpr(const Stmt& stmt, std::string_view want);
  bool isTypeSwitchGuard(const Stmt& stmt);

  struct Error {
    Pos pos;
    std::string message;
  };
  static bool before(const Error& a, const Error& b);
  void noteFirst(Error error);

  std::string_view path_;
  std::string_view src_;
  // The error state comes before scanner_: the scanner reports while it is being built.
  std::vector<Error> errors_;
  std::optional<Error> first_;  // leftmost of the errors dropped as echoes or past the count
  bool counted_all_ = false;    // ten errors counted: later ones only compete for first place
  Scanner scanner_;
  bool bailed_ = false;  // too deep: the rest of the input is ignored

  Token tok_;            // current token
  int prev_end_ = 0;     // end of the last token consumed
  int decl_end_ = 0;     // end of the last declaration parsed
  int spec_end_ = 0;     // end of the last spec parsed, before its semicolon
  int expr_lev_ = 0;     // < 0: in control clause, >= 0: in expression
  bool in_rhs_ = false;  // '=' reads as '==' for better messages
  int depth_ = 0;
  int sync_pos_ = -1;   // last synchronisation position
  int sync_count_ = 0;  // advance calls at sync_pos_ without progress

  std::vector<Node> nodes_;
  std::vector<std::vector<StructField>> struct_fields_;
  std::vector<std::string_view> lits_;  // literal values as scanned (carriage returns removed)
  File file_;
};

}  // namespace golang::detail
