// Broken files: the first error must sit where `gofmt -e` puts it (the real gofmt is run on
// the same bytes), and our own message and error count are pinned.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "go_tool.hpp"
#include "golang/parser.hpp"

namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  // A std::string because two cases contain NUL bytes, where a plain C string would end; those
  // cases pass an explicit length, such as 25 for the NUL inside a string literal.
  std::string src;
  std::string error;  // our full text, with "f.go" as the path
};

// Columns start at 1 and a tab counts as one: in "\tField-Name int" the tab is column 1, Field
// takes 2 to 6, and the dash is reported at 7. The suffix "(and N more errors)" counts the errors
// after the first and is absent when there is just one. Where a line has several errors the
// leftmost is reported, so "for k := e m {" is reported at k, column 6.
const Case kCases[] = {
    {"bad package name", "package 1x\n", "f.go:1:9: expected 'IDENT', found 1"},
    {"package clause missing", "func f() {}\n", "f.go:1:1: expected 'package', found 'func'"},
    {"field name with a dash", "package p\n\ntype T struct {\n\tField-Name int\n}\n",
     "f.go:4:7: expected type, found '-'"},
    {"unterminated raw string", "package p\n\nvar s = `abc\n\nfunc f() {}\n",
     "f.go:3:9: raw string literal not terminated"},
    {"comment that closes early", "package p\n\n/* outer /* inner */ still comment */\n",
     "f.go:3:22: expected declaration, found still"},
    {"unterminated comment", "package p\n\nvar x = 1 /* open\n",
     "f.go:3:11: comment not terminated"},
    {"stray token at top level", "package p\n\nvar a = 1\n)\nvar b = 2\n",
     "f.go:4:1: expected declaration, found ')'"},
    {"stray statement at top level", "package p\n\nx := 1\n",
     "f.go:3:1: expected declaration, found x"},
    {"missing closing brace", "package p\n\nfunc f() {\n\tif true {\n\t}\n",
     "f.go:5:4: expected '}', found 'EOF'"},
    {"unterminated string", "package p\n\nvar s = \"abc\n",
     "f.go:3:9: string literal not terminated"},
    {"illegal character", "package p\n\nvar s = 1 $ 2\n",
     "f.go:3:11: illegal character U+0024 '$'"},
    {"bad number literal", "package p\n\nvar n = 0x1.p\n", "f.go:3:14: exponent has no digits"},
    {"invalid octal digit", "package p\n\nvar n = 0o19\n",
     "f.go:3:12: invalid digit '9' in octal literal"},
    {"misplaced separator", "package p\n\nvar n = 1__0\n",
     "f.go:3:11: '_' must separate successive digits"},
    {"bad escape", "package p\n\nvar s = \"\\q\"\n", "f.go:3:11: unknown escape sequence"},
    {"empty rune", "package p\n\nvar r = ''\n", "f.go:3:9: illegal rune literal"},
    {"import after declarations", "package p\n\nvar x = 1\n\nimport \"fmt\"\n",
     "f.go:5:1: imports must appear before other declarations"},
    {"missing comma before newline", "package p\n\nvar x = f(1,\n\t2\n)\n",
     "f.go:4:3: missing ',' before newline in argument list"},
    {"brace on the next line", "package p\n\nfunc f()\n{\n}\n",
     "f.go:4:1: unexpected semicolon or newline before {"},
    {"else on its own line", "package p\n\nfunc f() {\n\tif x {\n\t}\n\telse {\n\t}\n}\n",
     "f.go:6:2: expected statement, found 'else' (and 1 more errors)"},
    {"assignment as condition", "package p\n\nfunc f() {\n\tif x := 1 {\n\t}\n}\n",
     "f.go:4:5: expected boolean expression, found assignment (missing parentheses "
     "around composite literal?)"},
    {"dots before the last parameter", "package p\n\nfunc f(a ...int, b int) {}\n",
     "f.go:3:10: can only use ... with final parameter"},
    {"leftmost error of a line wins", "package p\n\nfunc f() {\n\tfor k := e m {\n\t}\n}\n",
     "f.go:4:6: expected boolean or range expression, found assignment (missing parentheses "
     "around composite literal?) (and 1 more errors)"},
    {"go without a call", "package p\n\nfunc f() {\n\tgo x\n}\n",
     "f.go:4:6: expression in go must be function call"},
    {"generic method in interface", "package p\n\ntype I interface {\n\tM[T any]()\n}\n",
     "f.go:4:3: interface method must have no type parameters"},
    {"NUL byte", std::string("package p\n\nvar s = \"a\0b\"\n", 25),
     "f.go:3:11: illegal character NUL"},
    {"NUL as the very first byte", std::string("\0package p\n", 11),
     "f.go:1:1: illegal character NUL (and 1 more errors)"},
    {"invalid UTF-8", "package p\n\n// \xff\nvar x = 1\n", "f.go:3:4: illegal UTF-8 encoding"},
};

// The process id in the directory name keeps test processes that run at the same time from
// overwriting each other's f.go.
class ParserErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vx_golang_errors_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Each source is parsed twice: once as "f.go" to compare the full text with the table, and once
// under the real path so that its position can be compared with gofmt's output as a string. When
// gofmt is not in PATH the second half is skipped and the table is still checked.
TEST_F(ParserErrors, FirstErrorWhereGofmtPutsIt) {
  auto gofmt = base::LookPath("gofmt");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = golang::ParseFile("f.go", c.src);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message(), c.error);
    if (!gofmt) continue;
    const fs::path file = dir_ / "f.go";
    // Binary mode keeps the bytes identical to those our parser gets, NUL and invalid UTF-8
    // included. The temporary stream closes at the end of the statement, so gofmt reads a complete
    // file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.src;
    // Comes back empty if gofmt accepts the source, and then the comparison below fails, so a case
    // that real Go allows cannot stay in the table.
    const std::string want = golang_test::GofmtFirstErrorPos(*gofmt, file.string());
    auto ours = golang::ParseFile(file.string(), c.src);
    ASSERT_FALSE(ours.has_value());
    const std::string& text = ours.error().message();
    // The search starts behind the colon that follows the path, so colons inside the path do no
    // harm. For "/tmp/d/f.go:3:11: text" the path is 11 long, the inner find gives 13, the outer
    // one 16, and the first 16 characters are "/tmp/d/f.go:3:11".
    const size_t colon = text.find(':', text.find(':', file.string().size() + 1) + 1);
    EXPECT_EQ(text.substr(0, colon), want);
  }
}

TEST(ParserLimits, StopsAfterTenErrorsAndKeepsOnePerLine) {
  std::string src = "package p\n\nfunc f() {\n";
  for (int i = 0; i < 30; ++i) src += "\tif {\n\t}\n";  // one error each
  src += "\tx := := 1\n}\n";                            // two on one line
  auto parsed = golang::ParseFile("many.go", src);
  ASSERT_FALSE(parsed.has_value());
  // as gofmt without -e: eleven errors, then it gives up
  EXPECT_EQ(parsed.error().message(),
            "many.go:4:5: missing condition in if statement (and 10 more errors)");

  auto two = golang::ParseFile("two.go", "package p\n\nfunc f() {\n\tx := := 1\n\tif {\n\t}\n}\n");
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "two.go:4:7: expected operand, found ':=' (and 1 more errors)");
}

// Recursive parsing of such input could exhaust the stack, which would kill the test process
// instead of failing one test. The shapes take different routes into the recursion, through
// expressions, literals, types and operators, and each has to end in the depth error.
TEST(ParserLimits, DeepNestingIsAnErrorNotACrash) {
  const struct {
    const char* name;
    std::string open;
    std::string close;
  } shapes[] = {
      {"parentheses", "(", ")"},
      {"composite literals", "[]any{", "}"},
      {"pointer types", "*", ""},
      {"unary operators", "^", ""},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string src = "package p\n\nvar x = ";
    for (int i = 0; i < 100000; ++i) src += shape.open;
    src += "1";
    for (int i = 0; i < 100000; ++i) src += shape.close;
    src += "\n";
    // on a worker thread, whose stack is what the generator's parallel tasks get
    std::string error;
    // The lambda writes to error by reference; join comes before the read, so no lock is needed.
    std::thread([&] {
      auto parsed = golang::ParseFile("deep.go", src);
      error = parsed ? "parsed" : parsed.error().message();
    }).join();
    EXPECT_NE(error.find("exceeded max nesting depth"), std::string::npos) << error;
  }
  // a long "|" chain of a type parameter's constraint is walked without recursion
  std::string chain = "package p\n\ntype T[P *int";
  // "T[P *int" could also begin an array length that multiplies P by int, so the parser has to
  // look along the whole chain before it can decide.
  for (int i = 0; i < 300000; ++i) chain += "|~a";
  chain += "] int\n";
  std::string type_text;
  std::thread([&] {
    auto parsed = golang::ParseFile("chain.go", chain);
    type_text = parsed ? parsed->gen_decls[0].types[0].type_text : parsed.error().message();
    // Read as an array type, the text would be close to a megabyte; the cut keeps a failure
    // message readable. A parse error lands in the same variable and fails the comparison too.
    type_text.resize(std::min<size_t>(type_text.size(), 40));
  }).join();
  EXPECT_EQ(type_text, "int");  // read as a generic type, not as an array type

  // Nested statement blocks are a further route into the recursion. The braces are never closed,
  // yet the depth error has to be the one reported.
  std::string blocks = "package p\n\nfunc f() {\n";
  for (int i = 0; i < 100000; ++i) blocks += "{";
  auto parsed = golang::ParseFile("deep.go", blocks);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().message().find("exceeded max nesting depth"), std::string::npos);
}

}  // namespace
