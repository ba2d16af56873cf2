// The project file's bounds before the TOML parser: every way TOML nests passes at the limit
// and fails one level beyond it, at the place the parser would have gone too deep; brackets,
// dots and quotes inside strings and comments count for nothing; the files that crashed the
// parser are errors.
#include "cmd/vantrex/toml_bounds.hpp"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <functional>

#include "cmd/vantrex/project_file.hpp"

namespace cli {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string dotted(int parts) { return "a" + repeat(".a", parts - 1); }

const std::string kDeeper =
    ": nested more than 64 levels deep (each part of a table header or dotted key, each array "
    "and each inline table is one level)";

// Each shape builds a file whose deepest key or value is depth levels down.
TEST(TomlBounds, EveryWayOfNestingStopsOneLevelBeyondTheLimit) {
  struct Shape {
    const char* name;
    std::function<std::string(int depth)> text;
    const char* where;  // of the error at kMaxTomlDepth + 1
  };
  const Shape shapes[] = {
      {"dotted key", [](int d) { return "x = 1\n" + dotted(d) + " = 1\n"; }, "2:1"},
      {"dotted key with blanks and quotes",
       [](int d) { return "\"q\" . 'r' ." + repeat(" a .", d - 3) + " z = 1\n"; }, "1:1"},
      {"table header", [](int d) { return "[" + dotted(d - 1) + "]\nx = 1\n"; }, "2:1"},
      {"header alone", [](int d) { return "# top\n\n[" + dotted(d) + "]\n"; }, "3:1"},
      {"array of tables", [](int d) { return "[[" + dotted(d - 1) + "]]\n"; }, "1:1"},
      {"arrays", [](int d) { return "x = " + repeat("[", d) + repeat("]", d) + "\n"; }, "1:69"},
      {"arrays over lines with comments",
       [](int d) { return "x = [ # [\n" + repeat("[\n", d - 1) + repeat("]\n", d) + "\n"; },
       "65:1"},
      {"inline tables",
       [](int d) { return "x = " + repeat("{a = ", d - 1) + "1" + repeat("}", d - 1) + "\n"; },
       "1:321"},
      {"everything at once",
       [](int d) {
         return "[a.b]\nc.d = [{e = " + repeat("[", d - 5) + "1" + repeat("]", d - 5) + "}]\n";
       },
       "2:72"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string fits = shape.text(kMaxTomlDepth);
    EXPECT_TRUE(CheckTomlBounds(fits, "v.toml").has_value()) << fits;
    // What fits is TOML that the parser reads without trouble.
    EXPECT_NO_THROW((void)toml::parse(fits)) << fits;
    auto deeper = CheckTomlBounds(shape.text(kMaxTomlDepth + 1), "v.toml");
    ASSERT_FALSE(deeper.has_value());
    EXPECT_EQ(deeper.error().message(), "v.toml:" + std::string(shape.where) + kDeeper);
  }
}

// What only looks like nesting: brackets, braces, dots and quotes in strings of every kind, in
// comments and in quoted keys. Each file is valid TOML of depth 3 or less.
TEST(TomlBounds, StringsAndCommentsCountForNothing) {
  const std::string many = repeat("[{.", 100);
  const std::string files[] = {
      "x = \"" + many + "\"\n",
      "x = '" + many + "\\'\n",
      "x = \"\\\"" + many + "\\\\\"\n",
      "# " + many + "\nx = 1 # " + many + "\n",
      "x = \"\"\"\n" + many + "\n\"\" \\\"\"\" " + many + "\n\"\"\"\"\"\n" + dotted(3) + " = 1\n",
      "x = '''\n" + many + "\n'' " + many + "'''''\n" + dotted(3) + " = 1\n",
      "\"" + many + "\" = 1\n'k" + many + "' = 2\n",
      "[\"" + many + "\".'" + many + "']\nx = [\"]]]\", '[[[', \"\"\"[\"\"\", '''{''']\n",
      "x = 1979-05-27 07:32:00Z\ny = [1.5e3, 0x1F, inf, true]\nz = {a = \"}\", b = '{'}\n",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_NO_THROW((void)toml::parse(file));
    auto checked = CheckTomlBounds(file, "v.toml");
    EXPECT_TRUE(checked.has_value()) << checked.error().message();
  }
  // The line count goes on through a multi-line string: the error's place is the parser's.
  auto after = CheckTomlBounds("x = \"\"\"\n[\n[\n\"\"\"\n\n" + dotted(65) + " = 1\n", "v.toml");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().message(), "v.toml:6:1" + kDeeper);
  // Columns count code points, as the parser's do.
  auto wide = CheckTomlBounds("x = { \"\xc3\xa9\xc3\xa9\" = " + repeat("[", 64) + "] }", "v.toml");
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().message(), "v.toml:1:77" + kDeeper);
}

TEST(TomlBounds, KeysAreAtMostTheirLength) {
  const std::string fits = "\"" + std::string(kMaxTomlKeyBytes - 2, 'k') + "\" = 1\n";
  EXPECT_TRUE(CheckTomlBounds(fits, "v.toml").has_value());
  const std::string longer = "[t]\n  " + std::string(kMaxTomlKeyBytes + 1, 'k') + " = 1\n";
  auto refused = CheckTomlBounds(longer, "v.toml");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "v.toml:2:3: key longer than 4096 bytes");
}

// The files that ended the process with a stack overflow inside the parser are errors of the
// project file now, like its other errors.
TEST(TomlBounds, WhatCrashedTheParserIsAnError) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a dotted key of 40,000 parts", dotted(40000) + " = 1\n",
       "v.toml:1:1: key longer than 4096 bytes"},
      {"a header of 40,000 parts", "[" + dotted(40000) + "]\n",
       "v.toml:1:2: key longer than 4096 bytes"},
      {"a short deep key after a byte order mark", "\xEF\xBB\xBF" + dotted(65) + " = 1\n",
       "v.toml:1:1" + kDeeper},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = ParseProjectFile(c.text, "v.toml");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), c.want);
  }
}

}  // namespace
}  // namespace cli
