/*
 * Checks the text helpers behind the printer: trimming and counting code points, cleaning carriage
 * returns out of comments, removing the shared indentation of block comments, and padding cells
 * into columns. The helpers take plain strings, lists of lines or rows, so no source is parsed
 * here. Widths are counted in code points, which is why the tables mix ASCII with accented and
 * Chinese text.
 */
#include "golang/printer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.hpp"
#include "base/unicode.hpp"

namespace golang {
namespace {

TEST(PrinterTest, TrailingWhiteSpaceAndWidthsInCodePoints) {
  struct Case {
    const char* text;
    const char* trimmed;
    std::size_t runes;
  };
  const Case cases[] = {
      {"// a \t", "// a", 6},
      {"// a\u00a0\u3000\u2009\u205f", "// a", 8},  // no-break, ideographic and thin spaces
      {"// a\u200b", "// a\u200b", 5},              // a zero-width space is no white space
      {"// 中文 ", "// 中文", 6},
      {"e\u0301😀", "e\u0301😀", 3},  // a combining mark counts, an emoji is one
      {" \v\f\r\n", "", 5},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base::TrimRightFunc(c.text, base::IsSpaceRune), c.trimmed);
    // The count is taken from the untrimmed text: "// a \t" gives 6 although its trimmed form has
    // 4 characters.
    EXPECT_EQ(RuneCount(c.text), c.runes);
  }
}

// The result says whether the text could be cleaned. The same out string serves several calls, so
// a call has to replace its content, not append to it.
TEST(PrinterTest, CommentTextAsScanned) {
  std::string out;
  EXPECT_TRUE(ScannedCommentText("// a\rb\r", out));
  EXPECT_EQ(out, "// ab");
  EXPECT_TRUE(ScannedCommentText("/*\r\n x\r\n*/", out));
  EXPECT_EQ(out, "/*\n x\n*/");
  // The scanner keeps a carriage return that would otherwise close the comment.
  EXPECT_FALSE(ScannedCommentText("/* a *\r/ b */", out));
  EXPECT_FALSE(ScannedCommentText("/* a *\r\r/ b */", out));
}

TEST(PrinterTest, BlockCommentPrefixes) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    Lines in;
    Lines out;
  };
  const Case cases[] = {
      {"shared blank, up to three kept",
       {"/*", "    a", "     b", "    */"},
       {"/*", "   a", "    b", "*/"}},
      {"no shared white space", {"/*", "a", " b", "    */"}, {"/*", "a", " b", "*/"}},
      {"one tab of an indented comment is kept",
       {"/*", "\t\tx", "\t\ty", "\t*/"},
       {"/*", "\tx", "\ty", "*/"}},
      {"a lone tab is the indentation", {"/*", "\tx", "\ty", "\t*/"}, {"/*", "\tx", "\ty", "*/"}},
      {"column of stars", {"/*", "   * a", "   * b", "   */"}, {"/*", " * a", " * b", " */"}},
      {"blank lines emptied",
       {"/*", "  a", " \t ", "\x01", "  b", "*/"},
       {"/*", "  a", "", "", "  b", "*/"}},
      // The closing "*/" alone reads as a column of stars.
      {"only blank lines", {"/*", " ", "    */"}, {"/*", "", " */"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripCommentPrefix(c.in), c.out);
  }
}

TEST(PrinterTest, AlignedRunsOfCells) {
  const std::vector<Row> rows = {
      {{"A", "int"}, "`t`"},
      {{"Long", "string", "`x`"}, "// c"},
      {{"中文", "int", "`yy`"}, "// d"},
      {{}, "// a line of its own ends every run"},
      {{"B", "*int", "`z`"}, "// e"},
      {{"Bé", "int"}, "`z`"},
  };
  // The first column is as wide as Long plus one blank, so A gets four blanks and the
  // two-character Chinese name three. The text after the cells does not widen a column. After the
  // line without cells the widths start afresh, and B is padded to the width of Bé, not of Long.
  const std::vector<std::string> want = {
      "A    int    `t`",         "Long string `x`  // c",
      "中文   int    `yy` // d", "// a line of its own ends every run",
      "B  *int `z` // e",        "Bé int  `z`",
  };
  EXPECT_EQ(AlignRows(rows), want);
}

}  // namespace
}  // namespace golang
