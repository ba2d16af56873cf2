// The session logger's line layouts, the call site it names, the trace interpolation and the
// capabilities read from a version text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/session.hpp"
#include "server_env.hpp"

namespace database {
namespace {

using testing::CaptureFd;
using ::testing::MatchesRegex;

// A pattern, not plain text. MatchesRegex must match the whole output, so a stray extra line also
// fails.
constexpr const char* kStamp = "\r\n[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

TEST(SessionLogger, ErrorLineNamesTheCallSiteItIsGiven) {
  CaptureFd out(1);
  // The line number below is computed as the line just above it, so these two statements must stay
  // adjacent with nothing between them.
  const CallSite site = std::source_location::current();
  const int line = __LINE__ - 1;
  SessionLogger().Error("failed to initialize database, got error boom", site);
  const std::string text = out.Release();
  EXPECT_THAT(text, MatchesRegex(std::string(kStamp) + "\033\\[35m" + __FILE__ + ":" +
                                 std::to_string(line) +
                                 "\n\033\\[0m\033\\[31m\\[error\\] \033\\[0mfailed to initialize "
                                 "database, got error boom\n"));
}

// The default level drops warnings and info, and Silent drops even errors. One capture spans all
// three calls, so output from any of them fails the test.
TEST(SessionLogger, ErrorLevelDropsWarningsAndInfo) {
  CaptureFd out(1);
  SessionLogger logger;
  logger.Warn("w");
  logger.Info("i");
  SessionLogger(SessionLogger::Level::Silent).Error("e");
  EXPECT_EQ(out.Release(), "");
}

// The time is rounded to three decimals, 1.23456 to 1.235. The statement already ends in a newline
// and no second one is added; a statement without one gets it, as the next test shows.
TEST(SessionLogger, TraceShowsRowsAndKeepsATrailingNewline) {
  CaptureFd out(1);
  SessionLogger().Trace("bad", 1.23456, 4, "SELECT 1\n", {});
  EXPECT_THAT(out.Release(),
              MatchesRegex(std::string(kStamp) +
                           "\033\\[31;1m \033\\[35;1mbad\n\033\\[0m\033\\[33m\\[1\\.235ms\\] "
                           "\033\\[34;1m\\[rows:4\\]\033\\[0m SELECT 1\n"));
}

// A hostile server's text cannot reach the terminal as control sequences: only the lines' own
// colour codes remain.
TEST(SessionLogger, ControlCharactersFromOutsideAreEscaped) {
  CaptureFd out(1);
  SessionLogger().Error("generate struct from table fail: Error 1105: \x1b[2J\rgone");
  // A row count of -1 is printed as "-". The newline inside the parameter is escaped, while the
  // one ending the line is real.
  SessionLogger().Trace("Error 1105 (HY000): \x1b]0;owned\x07", 1, -1, "SELECT ?",
                        std::vector<Param>{std::string("t\n")});
  EXPECT_THAT(out.Release(),
              MatchesRegex(std::string(kStamp) +
                           "\033\\[35m\n\033\\[0m\033\\[31m\\[error\\] \033\\[0mgenerate struct "
                           "from table fail: Error 1105: \\\\x1b\\[2J\\\\rgone\n" +
                           kStamp +
                           "\033\\[31;1m \033\\[35;1mError 1105 \\(HY000\\): "
                           "\\\\x1b\\]0;owned\\\\a\n\033\\[0m\033\\[33m\\[1\\.000ms\\] "
                           "\033\\[34;1m\\[rows:-\\]\033\\[0m SELECT 't\\\\n'\n"));
}

TEST(InterpolateForTrace, WritesParametersIn) {
  struct Case {
    const char* name;
    const char* sql;
    std::vector<Param> params;
    const char* want;
  };
  // Marks are filled from the left, and those left over stay as they are. With no parameters the
  // statement is unchanged, even with a mark inside quotes. Escaping applies to parameter values
  // only, so the statement keeps its own newlines and tabs.
  const Case cases[] = {
      {"text and number",
       "a = ? AND b = ?",
       {std::string("x"), std::int64_t(-7)},
       "a = 'x' AND b = -7"},
      {"quotes doubled", "n = ?", {std::string("it's 'q'")}, "n = 'it''s ''q'''"},
      {"more marks than parameters", "? ? ?", {std::int64_t(1)}, "1 ? ?"},
      {"no parameters", "SELECT '?'", {}, "SELECT '?'"},
      {"control characters of a name escaped, the statement's own kept",
       "\n\tWHERE n = ?",
       {std::string("x\x1b]0;t\x07\r")},
       "\n\tWHERE n = 'x\\x1b]0;t\\a\\r'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InterpolateForTrace(c.sql, c.params), c.want);
  }
}

TEST(CapabilitiesFromVersion, ReadsTheVersionText) {
  struct Case {
    const char* version;
    bool precision;
    bool null_text;
    bool literals;
  };
  // Precision starts at 5.6. The other two need the exact text "MariaDB", so the lower-case
  // spelling gets neither, and literals also need 10.2.7, which the 10.2.6 and 10.2.7 rows pin
  // down. A leading "5.5.5-" is skipped: 10.1.48 is judged by its own number and not as 5.5.5.
  const Case cases[] = {{"5.5.62", false, false, false},
                        {"5.1.73-log", false, false, false},
                        {"5.6.51", true, false, false},
                        {"5.7.44", true, false, false},
                        {"8.0.36", true, false, false},
                        {"10.11.6-MariaDB", true, true, true},
                        {"10.2.7-MariaDB-log", true, true, true},
                        {"10.2.6-MariaDB", true, true, false},
                        {"5.5.5-10.1.48-MariaDB", true, true, false},
                        {"5.5.5-10.3.39-MariaDB", true, true, true},
                        {"11.4.2-MariaDB-ubu2404", true, true, true},
                        {"8.0.11-TiDB-v7.5.0", true, false, false},
                        {"10.11.6-mariadb", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const SessionCapabilities caps = CapabilitiesFromVersion(c.version);
    EXPECT_EQ(caps.DatetimePrecisionSupported, c.precision);
    EXPECT_EQ(caps.NullTextMeansNoDefault, c.null_text);
    EXPECT_EQ(caps.DefaultsAsLiterals, c.literals);
  }
}

}  // namespace
}  // namespace database
