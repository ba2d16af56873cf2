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

}  // namespace
