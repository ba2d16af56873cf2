#include "vantrex/gencols.hpp"

#include <gtest/gtest.h>

#include "tests/vantrex/post_fixture.hpp"

namespace vantrex {
namespace {

using vantrex_test::writeText;
namespace fs = std::filesystem;

const char kSampleBlock[] =
    "\n"
    "var PsModuleShopCols = struct {\n"
    "\tIDModule vantrex.Field\n"
    "\tIDShop vantrex.Field\n"
    "\tEnableDevice vantrex.Field\n"
    "}{\n"
    "\tIDModule: vantrex.Field{}.Set((&PsModuleShop{}).TableName(), \"id_module\"),\n"
    "\tIDShop: vantrex.Field{}.Set((&PsModuleShop{}).TableName(), \"id_shop\"),\n"
    "\tEnableDevice: vantrex.Field{}.Set((&PsModuleShop{}).TableName(), \"enable_device\"),\n"
    "}\n";

TEST(GenerateColsVarBlockTest, WritesOneFieldPerScannedColumn) {
  structInfo sample{
      "PsModuleShop",
      "ps_module_shop",
      "TableNamePsModuleShop",
      {{"IDModule", "id_module"}, {"IDShop", "id_shop"}, {"EnableDevice", "enable_device"}},
      "x.go"};
  EXPECT_EQ(generateColsVarBlock(sample), kSampleBlock);

  // Column names reach Go code only as string literals.
  structInfo odd{"T", "t", "", {{"A", "we\"ird\\ \n"}}, "t.go"};
  // The name holds a quote, a backslash and a line feed. Each comes out as a two-character escape,
  // so the generated line stays one line and the literal is not cut short.
  EXPECT_EQ(generateColsVarBlock(odd),
            "\nvar TCols = struct {\n\tA vantrex.Field\n}{\n"
            "\tA: vantrex.Field{}.Set((&T{}).TableName(), \"we\\\"ird\\\\ \\n\"),\n}\n");

  // With no columns the result is the empty string, not a declaration of an empty struct.
  structInfo empty{"T", "t", "", {}, "t.go"};
  EXPECT_EQ(generateColsVarBlock(empty), "");
}

class GoModTest : public vantrex_test::ScratchDirTest {};

TEST_F(GoModTest, FindsTheNearestGoModAtOrAbove) {
  writeText(root_ / "go.mod", "module outer\n");
  writeText(root_ / "inner/go.mod", "module inner\n");
  fs::create_directories(root_ / "inner/a/b");
  fs::create_directories(root_ / "side/x");
  struct Case {
    const char* name;
    fs::path start;
    fs::path want;
  };
  // The search goes by the parts of the path: side/gone/deeper is never created, yet its parents
  // are tried in turn until root_ answers.
  const Case cases[] = {
      {"two levels up", root_ / "inner/a/b", root_ / "inner/go.mod"},
      {"in the start dir", root_ / "inner", root_ / "inner/go.mod"},
      {"outer module", root_ / "side/x", root_ / "go.mod"},
      {"missing start dir still walks up", root_ / "side/gone/deeper", root_ / "go.mod"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = findGoMod(c.start.string());
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, c.want.string());
  }
  // Any kind of entry named go.mod counts.
  fs::create_directories(root_ / "side/x/go.mod");
  // In the loop above side/x resolved to the outer go.mod. The directory just created there is
  // nearer, so it now wins.
  auto found = findGoMod((root_ / "side/x").string());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, (root_ / "side/x/go.mod").string());
}

TEST_F(GoModTest, NoGoModUpToTheRoot) {
  // The search does not stop at root_, so a go.mod in one of its parents would be found and break
  // the expectation below.
  if (vantrex_test::goModAbove(root_)) {
    GTEST_SKIP() << "a go.mod lies above " << root_ << " on this machine";
  }
  fs::create_directories(root_ / "a/b");
  auto found = findGoMod((root_ / "a/b").string());
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "go.mod not found from " + (root_ / "a/b").string());
}

TEST_F(GoModTest, ReadsTheModulePath) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The path is what remains of the first matching line once white space is trimmed. Trimming
  // knows Unicode spaces such as U+3000, but a lone byte A0 is not valid UTF-8 and stays in the
  // result.
  const Case cases[] = {
      {"plain", "module vantrex\n\ngo 1.22\n", "vantrex"},
      {"after comments, spaces and CR", "// the shop\n\n  module   example.com/shop  \r\ngo 1.22\n",
       "example.com/shop"},
      {"no final line feed", "go 1.22\nmodule last", "last"},
      {"quotes and comments kept", "module \"example.com/q\" // note\n",
       "\"example.com/q\" // note"},
      {"first one wins", "module a\nmodule b\n", "a"},
      {"white space beyond ASCII", "\u3000module x\u00a0\u2009\n", "x"},
      {"invalid UTF-8 is not space", "module x\xa0\n", "x\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(root_ / "go.mod", c.text);
    auto path = readModulePath((root_ / "go.mod").string());
    ASSERT_TRUE(path.has_value()) << path.error().message();
    EXPECT_EQ(*path, c.want);
  }
}

TEST_F(GoModTest, ModulePathFailures) {
  const std::string gomod = (root_ / "go.mod").string();
  const char* const texts[] = {"go 1.22\n", "module\texample.com/tab\n", "modulex y\n", "module\n",
                               ""};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    writeText(gomod, text);
    auto path = readModulePath(gomod);
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().message(), "module directive not found in " + gomod);
  }
  const std::string missing = (root_ / "nowhere/go.mod").string();
  auto path = readModulePath(missing);
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message(), "open " + missing + ": no such file or directory");
  // go.mod is read as outside input: a regular file, bounded (the run stops on these before
  // anything runs go; see tests/e2e/bounded_inputs_e2e_test.cpp).
  const std::string dir = (root_ / "sub/go.mod").string();
  fs::create_directories(dir);
  auto not_file = readModulePath(dir);
  ASSERT_FALSE(not_file.has_value());
  EXPECT_EQ(not_file.error().message(), dir + " is not a regular file");
}

}  // namespace
}  // namespace vantrex
