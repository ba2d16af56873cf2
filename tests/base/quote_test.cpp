/*
 * Pins, byte for byte, three ways to make text printable. GoQuote puts quotes around its input,
 * RecordValue does so only where the text needs them, and EscapeControls adds no quotes and
 * rewrites just control characters and invalid bytes.
 */
#include "base/quote.hpp"

#include <gtest/gtest.h>

namespace {

struct QuoteCase {
  const char* name;
  std::string input;
  std::string quoted;  // GoQuote
  std::string record;  // RecordValue
};

TEST(Quote, GoQuoteAndRecordValue) {
  const QuoteCase cases[] = {
      {"plain", "abc", "\"abc\"", "abc"},
      {"empty", "", "\"\"", "\"\""},
      {"space", "a b", "\"a b\"", "\"a b\""},
      {"equals", "a=b", "\"a=b\"", "\"a=b\""},
      {"double quote", "a\"b", "\"a\\\"b\"", "\"a\\\"b\""},
      {"lone backslash stays bare", "a\\b", "\"a\\\\b\"", "a\\b"},
      {"control escapes", "\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\"",
       "\"\\n\\r\\t\\a\\b\\f\\v\""},
      {"other control byte", std::string("a\x01", 2), "\"a\\x01\"", "\"a\\x01\""},
      {"delete is not printable", "a\x7f", "\"a\\x7f\"", "a\x7f"},
      {"invalid utf8", "a\xff", "\"a\\xff\"", "\"a\\xff\""},
      {"printable non-ascii", "caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
      {"no-break space", "a\xc2\xa0", "\"a\\u00a0\"", "\"a\\u00a0\""},
      {"zero width space", "\xe2\x80\x8b", "\"\\u200b\"", "\"\\u200b\""},
      {"supplementary unassigned", "\xf3\xa0\x80\x81", "\"\\U000e0001\"", "\"\\U000e0001\""},
      {"filter", "ps_.*", "\"ps_.*\"", "ps_.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::GoQuote(c.input), c.quoted);
    EXPECT_EQ(base::RecordValue(c.input), c.record);
  }
}

TEST(Quote, EscapeControlsLeavesOnlyHarmlessText) {
  const struct {
    const char* name;
    std::string input;
    std::string escaped;
  } cases[] = {
      {"plain text stays", "Error 1146 (42S02): Table 'a.b' doesn't exist",
       "Error 1146 (42S02): Table 'a.b' doesn't exist"},
      {"quotes and backslashes stay", "a\"b\\c`d", "a\"b\\c`d"},
      {"printable non-ascii stays",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe6\x95\xb0",
       "Gr\xc3\xb6\xc3\x9f"
       "e \xe6\x95\xb0"},
      {"clear screen and title", "\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\a"},
      {"carriage return and line feed", "ok\rfake\nline\t.", "ok\\rfake\\nline\\t."},
      {"nul and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"c1 control sequence introducer",
       "a\xc2\x9b"
       "2J",
       "a\\u009b2J"},
      {"invalid utf8 byte",
       "a\x9b"
       "2J",
       "a\\x9b2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base::EscapeControls(c.input), c.escaped);
  }
}

}  // namespace
