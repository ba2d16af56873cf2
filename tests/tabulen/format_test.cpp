/*
 * Checks how a formatting failure is located and quoted: FailLineNumber takes a line number out of
 * the error text, and FormatFailLines returns a header followed by the numbered raw lines around
 * it. The second test builds its expected header with FailLineNumber, so it leans on the first for
 * the number.
 */
#include "tabulen/format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulen {
namespace {

// The whole text between the first colon and the next, or the end, must be one signed number:
// "a:+4" gives 4, but a space, a second sign or overflow gives 0.
TEST(FormatFailTest, LineNumberIsTheSecondField) {
  struct Case {
    const char* name;
    const char* error;
    long long line;
  };
  const Case cases[] = {
      {"parser error", "/m/t.gen.go:18:5: expected ';'", 18},
      {"no second field", "cannot format", 0},
      {"space before the number", "a: 12: x", 0},
      {"words", "err: go command required, not found: exec", 0},
      {"negative", "a:-3:x", -3},
      {"plus sign", "a:+4", 4},
      {"two signs", "a:+-4", 0},
      {"sign alone", "a:-", 0},
      {"out of range", "a:99999999999999999999:x", 0},
      {"empty", "a::x", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailLineNumber(c.error), c.line);
  }
}

// The number serves as a zero-based index with five lines either side, cut to 0..20: 18 asks for
// 13..23 and gets 13..20, while 40 leaves the header alone.
TEST(FormatFailTest, WindowOfRawLines) {
  std::string raw;
  for (int i = 0; i < 20; ++i) raw += "l" + std::to_string(i) + "\n";  // 21 lines, last empty
  struct Case {
    const char* name;
    const char* error;
    std::vector<int> lines;  // -1 stands for the empty last line
  };
  const Case cases[] = {
      {"middle", "p:10:1: x", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"near the start", "p:2:1: x", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"near the end", "p:18:1: x", {13, 14, 15, 16, 17, 18, 19, -1}},
      {"past the end", "p:40:1: x", {}},
      {"negative", "p:-3:1: x", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> want = {"Format fail: " + std::to_string(FailLineNumber(c.error)) +
                                     " " + c.error + "\n"};
    for (std::size_t k = 0; k < c.lines.size(); ++k) {
      const int i = c.lines[k];
      want.push_back(i < 0 ? "20 \n" : std::to_string(i) + " l" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(FormatFailLines(raw, c.error), want);
  }
}

}  // namespace
}  // namespace tabulen
