/*
 * Pins the exact layout of an error line: the time as passed in, the level, the message, and the
 * error text, quoted when needed.
 */
#include "cmd/vantrex/record.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ErrorRecord, LayoutAndQuoting) {
  EXPECT_EQ(
      cli::ErrorRecord("2026/12/20 04:51:13", "failed to connect to database",
                       "failed to connect with dsn: invalid DSN: missing the slash separating the "
                       "database name"),
      "2026/12/20 04:51:13 ERROR failed to connect to database error=\"failed to connect with dsn: "
      "invalid DSN: missing the slash separating the database name\"\n");
  // A backslash alone does not bring quotes, and without quotes it is not doubled.
  EXPECT_EQ(cli::ErrorRecord("2026/12/20 04:51:13", "failed to generate models", "bare\\text"),
            "2026/12/20 04:51:13 ERROR failed to generate models error=bare\\text\n");
  // Inside quotes, control characters and quotes are escaped, and a byte that is not valid UTF-8
  // is written as \xff.
  EXPECT_EQ(cli::ErrorRecord("2026/12/20 04:51:13", "m", "a\nb\t\"c\"\xff"),
            "2026/12/20 04:51:13 ERROR m error=\"a\\nb\\t\\\"c\\\"\\xff\"\n");
}

}  // namespace
