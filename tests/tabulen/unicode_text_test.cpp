/*
 * Checks the trimming of Unicode white space from both ends of UTF-8 text, and the test for text
 * made of nothing else, against one shared table. Bytes that do not form a whole character count
 * as text and stay.
 */
#include "tabulen/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.hpp"

namespace tabulen {
namespace {

TEST(UnicodeTextTest, TrimWhiteSpace) {
  const struct {
    const char* name;
    std::string input;
    std::string want;
  } cases[] = {
      {"ascii", " \t\r\n\v\fa b\n ", "a b"},
      {"next line and no-break space", "\u0085\u00a0x\u0085\u00a0", "x"},
      {"ideographic and line separators", "\u3000x\u2028\u3000", "x"},
      {"zero width space is not white space", "\u200bx\u200b", "\u200bx\u200b"},
      {"only white space", " \u3000 ", ""},
      {"truncated sequence at the end stays", "x\xe3\x80", "x\xe3\x80"},
      {"stray continuation byte stays", "\x80x \x80", "\x80x \x80"},
      {"space before a truncated sequence", "x \xe3", "x \xe3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::TrimSpace(c.input), c.want);
    // Empty input also trims to nothing, yet must not count as only white space, hence the extra
    // condition.
    EXPECT_EQ(IsOnlyWhiteSpace(c.input), !c.input.empty() && c.want.empty());
  }
}

}  // namespace
}  // namespace tabulen
