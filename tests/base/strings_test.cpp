/*
 * Drives the string helpers through tables of named cases, with the inputs at the edges: empty
 * text, separators or cut characters at either end, and bytes that are not valid UTF-8. Split and
 * Join are checked as inverses, Trim by a set of characters, and the TrimFunc pair by a predicate
 * on code points.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string_view>;

TEST(Strings, SplitAndJoin) {
  struct Case {
    const char* name;
    std::string_view text;
    Pieces pieces;  // split at ','; joined with ',' they are the text again
  };
  // The number of pieces is one more than the number of separators, so ",," gives three empty
  // pieces and the empty text gives one, not none.
  const Case cases[] = {
      {"empty", "", {""}},
      {"no separator", "a", {"a"}},
      {"two", "a,b", {"a", "b"}},
      {"trailing separator", "a,", {"a", ""}},
      {"leading separator", ",a", {"", "a"}},
      {"only separators", ",,", {"", "", ""}},
      {"empty middle", "a,,b", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::Split(c.text, ','), c.pieces);
    EXPECT_EQ(base::Join(c.pieces, ","), c.text);
    // The same pieces as std::string, since Join has to take owned strings as well as views.
    const std::vector<std::string> owned(c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(base::Join(owned, ","), c.text);
  }
  // No pieces and one empty piece both join to "", so Split can't give back an empty list.
  EXPECT_EQ(base::Join(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(base::Join(std::vector<std::string>{"a", "b", "c"}, " | "), "a | b | c");
}

bool isDash(char32_t r) { return r == '-' || r == 0x2013; }  // '-' and EN DASH
bool isReplacement(char32_t r) { return r == 0xFFFD; }

TEST(Strings, Trim) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view cut;
    std::string_view trimmed;
  };
  // The cut text is a set of characters, not a prefix or suffix: with "`\"" both marks go from
  // both ends in whatever order they stand. Trimming stops at the first character outside the set,
  // so the inner mark of "``a`b``" stays.
  const Case cases[] = {
      {"both ends", "``a`b``", "`", "a`b"},
      {"set of two", "\"`x\"`", "`\"", "x"},
      {"nothing to cut", "abc", "`", "abc"},
      {"all cut", "````", "`", ""},
      {"empty", "", "`", ""},
      {"empty cut set", " a ", "", " a "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::Trim(c.text, c.cut), c.trimmed);
  }
}

TEST(Strings, TrimFuncByCodePoint) {
  struct Case {
    const char* name;
    std::string_view text;
    bool (*drop)(char32_t);
    std::string_view both;   // TrimFunc
    std::string_view right;  // TrimRightFunc
  };
  // EN DASH is the three bytes e2 80 93, so trimming from the right has to step back over a whole
  // sequence and not a single byte.
  const Case cases[] = {
      {"ascii", "--a-b--", isDash, "a-b", "--a-b"},
      {"multi-byte code point", "\xe2\x80\x93x\xe2\x80\x93", isDash, "x", "\xe2\x80\x93x"},
      {"all dropped", "-\xe2\x80\x93-", isDash, "", ""},
      {"empty", "", isDash, "", ""},
      {"invalid byte is kept", "-\xff-", isDash, "\xff", "-\xff"},
      // An invalid byte is a U+FFFD of its own, one at a time; a truncated sequence too.
      {"invalid byte as U+FFFD",
       "\xff"
       "a\xe2\x80",
       isReplacement, "a",
       "\xff"
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::TrimFunc(c.text, c.drop), c.both);
    EXPECT_EQ(base::TrimRightFunc(c.text, c.drop), c.right);
  }
}

TEST(Strings, AsciiCase) {
  struct Case {
    const char* name;
    std::string_view text, lower, upper;
  };
  // In the last case only the "x" changes: c3 84 and c3 a4 are an upper-case and a lower-case
  // letter, and both stay as they are.
  const Case cases[] = {
      {"letters", "Skip-Verify", "skip-verify", "SKIP-VERIFY"},
      {"digits and marks stay", "a1_Z9-", "a1_z9-", "A1_Z9-"},
      {"empty", "", "", ""},
      // Bytes beyond ASCII are never changed, so UTF-8 text stays valid.
      {"non-ascii stays", "\xc3\x84\xc3\xa4x", "\xc3\x84\xc3\xa4x", "\xc3\x84\xc3\xa4X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::AsciiLower(c.text), c.lower);
    EXPECT_EQ(base::AsciiUpper(c.text), c.upper);
  }
}

TEST(Strings, HexDigitValue) {
  // The -1 cases are the direct neighbours of the valid ranges: '/' and ':' around the digits, '@'
  // and 'G' around 'A' to 'F', '`' and 'g' around 'a' to 'f'. '\xff' is negative where char is
  // signed, so it must not serve as a table index unconverted.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},   {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1},  {'/', -1},   {':', -1},
                                        {'@', -1}, {'`', -1}, {'\0', -1}, {'\xff', -1}};
  for (const auto& [c, value] : cases) {
    SCOPED_TRACE(std::string(1, c));
    EXPECT_EQ(base::HexDigitValue(c), value);
  }
}

}  // namespace
