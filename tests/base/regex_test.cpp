/*
 * Holds base::Regex to the syntax, error texts and replacement rules of Go's regexp package, with
 * RE2 as the engine. Compile gives either a usable expression or an error that quotes the part at
 * fault, and Match and ReplaceAll are then called on the compiled value.
 */
#include "base/regex.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Regex, CompileErrorsReadLikeGo) {
  // The quoted part is often just a fragment: "x{2,1}" reports `{2,1}`, but an unclosed group
  // reports the whole pattern. Of two faults the leftmost is reported: "\8\C" names `\8`, and
  // "a\C(" names `\C` and not the open parenthesis.
  const struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"^($", "error parsing regexp: missing closing ): `^($`"},
      {"a)", "error parsing regexp: unexpected ): `a)`"},
      {"[a", "error parsing regexp: missing closing ]: `[a`"},
      {"*", "error parsing regexp: missing argument to repetition operator: `*`"},
      {"a\\", "error parsing regexp: trailing backslash at end of expression: ``"},
      {"x{2,1}", "error parsing regexp: invalid repeat count: `{2,1}`"},
      {"a**", "error parsing regexp: invalid nested repetition operator: `**`"},
      // Where this RE2 and Go's syntax part, Go's answer (go1.26 regexp.Compile).
      {"a\\C", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"a\\C(", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"\\8\\C", "error parsing regexp: invalid escape sequence: `\\8`"},
      {"(?<n>\\C)", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"[\\C]", "error parsing regexp: invalid escape sequence: `\\C`"},
      {"(?<>a)", "error parsing regexp: invalid named capture: `(?<>`"},
      {"(?<n", "error parsing regexp: invalid named capture: `(?<n`"},
      {"(?<=a)", "error parsing regexp: invalid named capture: `(?<=a)`"},
      {"(?<n>a", "error parsing regexp: missing closing ): `(?<n>a`"},
      {"(?<a>x)(?<b>", "error parsing regexp: missing closing ): `(?<a>x)(?<b>`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = base::Regex::Compile(c.pattern);
    ASSERT_FALSE(re.has_value());
    EXPECT_EQ(re.error().message(), c.error);
  }
}

TEST(Regex, GoSyntaxWhereThisRe2Differs) {
  // "(?<" opens a group only where it is syntax. In "^\Q(?<\E(?<n>x)$" the quoted part stands for
  // three plain characters and the group for "x", so "(?<x" matches. A "]" that comes first in a
  // class, or right after its "^", is a member and does not close it.
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"^(?<n>a)(?<m>b)$", "ab", true},
      {"^(?i:(?<n>a))$", "A", true},
      {"^\\Q(?<\\E(?<n>x)$", "(?<x", true},
      {"^[[:alpha:]](?<n>1)$", "a1", true},
      {"^[]](?<n>a)$", "]a", true},
      {"^[^]](?<n>a)$", "xa", true},
      {"^\\Q\\C\\E$", "\\C", true},
      {"^\\\\C$", "\\C", true},
      {"^[(?<]$", "<", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = base::Regex::Compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << re.error().message();
    EXPECT_EQ(re->Match(c.text), c.match);
  }
}

TEST(Regex, MatchIsUnanchoredAndCaseSensitive) {
  // Alternation binds weaker than the anchors, so this reads as (^a)|(b$) and "xax" fits neither
  // side.
  auto re = base::Regex::Compile("^a|b$");
  ASSERT_TRUE(re.has_value());
  EXPECT_TRUE(re->Match("axx"));
  EXPECT_TRUE(re->Match("xxb"));
  EXPECT_FALSE(re->Match("xax"));
  auto dot = base::Regex::Compile("^a.b$");
  ASSERT_TRUE(dot.has_value());
  // By default the dot does not match a line feed.
  EXPECT_FALSE(dot->Match("a\nb"));
  EXPECT_FALSE(dot->Match("A_b"));
}

TEST(Regex, ReplaceAllExpandsGroupsLikeGo) {
  // In "IdIdShopId" the first match is "IdI", because the group takes the next capital. The search
  // goes on at "dShopId", so the second "Id" is not seen and the result is "IDI" + "dShop" + "ID".
  // The braces in "${1}ix" end the group's name, since "$1ix" would ask for a group called "1ix".
  // With "a*", no empty match is taken right behind "aaa", hence "-b-c-" and not "-b--c-".
  const struct {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* want;
  } cases[] = {
      {"(matr)ices$", "matrices", "${1}ix", "matrix"},
      {"Id([A-Z]|$|_)", "IdIdShopId", "ID$1", "IDIdShopID"},
      {"s$", "orders", "", "order"},
      {"((a)naly|(b)a)(sis|ses)$", "bases", "${1}sis", "basis"},
      {"(x)?y", "y", "[${1}]", "[]"},
      {"a*", "baaac", "-", "-b-c-"},
      {"^(ox)en", "oxen_oxen", "${1}", "ox_oxen"},
      {"(a)", "a", "$$1", "$1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = base::Regex::Compile(c.pattern);
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->ReplaceAll(c.text, c.replacement), c.want);
  }
}

}  // namespace
