#include "cmd/vantrex/picker.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "base/output.hpp"
#include "tests/cmd/standin.hpp"

namespace cli {
namespace {

using testing_support::FakeTables;
using testing_support::StandInPath;
using Names = std::vector<std::string>;

TEST(RunFzf, FeedsNamesAndReturnsTrimmedChoices) {
  StandInPath path;
  path.Install("fzf_record", "fzf");
  const auto got = runFzf({"a", "b", "c"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Names{"b", "c"}));
  // Line feeds stand between the names, with none after the last.
  EXPECT_EQ(path.Read("stdin"), "a\nb\nc");
  EXPECT_EQ(path.Read("args"),
            "-m\n--height=50%\n--border\n--prompt\nSelect tables> \n--header\n"
            "Tab: toggle select | Enter: confirm | Esc: cancel\n");
}

// Whether a child that aborts can leave a core file: not where the hard limit forbids it.
bool coreDumpsPossible() {
  // The hard limit decides, because a process may raise its own soft limit up to it. If the call
  // fails, the test expects the message without the core dump.
  rlimit limit{};
  return ::getrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_max != 0;
}

TEST(RunFzf, HowTheFinderEnds) {
  const char* aborted = coreDumpsPossible() ? "fzf failed: signal: aborted (core dumped)"
                                            : "fzf failed: signal: aborted";
  struct Case {
    const char* name;
    const char* standin;
    const char* want_error;  // nullptr: an empty choice and no error
  };
  // Confirming nothing and cancelling both give a successful, empty choice, so a caller cannot
  // tell them apart. Every other ending here is an error.
  const Case cases[] = {
      {"confirmed nothing", "fzf_empty", nullptr},
      {"cancelled with Esc", "fzf_cancel", nullptr},
      {"failed", "fzf_exit1", "fzf failed: exit status 1"},
      {"killed", "fzf_killed", "fzf failed: signal: killed"},
      {"aborted", "fzf_abort_core", aborted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPath path;
    path.Install(c.standin, "fzf");
    const auto got = runFzf({"a", "b"});
    if (c.want_error == nullptr) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, Names{});
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.want_error);
    }
  }
}

TEST(RunFzf, FinderMissing) {
  StandInPath path;
  // Without this an fzf installed on the machine would be found further along PATH.
  path.Isolate();
  const auto got = runFzf({"a"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "fzf failed: exec: \"fzf\": executable file not found in $PATH");
}

TEST(RunFzf, FinderComplaintsNeverReachOurStandardError) {
  StandInPath path;
  path.Install("fzf_exit1", "fzf");
  testing::internal::CaptureStderr();
  const auto got = runFzf({"a"});
  // Written after the finder has ended, to show that this process still has its own standard error
  // and that only the child's was kept away.
  base::WriteStderr("still ours\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "still ours\n");
  EXPECT_FALSE(got.has_value());
}

// A finder that quits before reading a list larger than a pipe holds must not take the
// program down with it.
TEST(RunFzf, FinderQuitsWithoutReadingALongList) {
  StandInPath path;
  path.Install("fzf_exit1", "fzf");
  // 100000 names of 18 characters and the line feeds between them make about 1.9 MB. Writing to a
  // pipe whose reader has gone raises SIGPIPE, which ends a process by default. The error must
  // also be the finder's exit status, not the broken write.
  const Names many(100000, "ps_some_table_name");
  const auto got = runFzf(many);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "fzf failed: exit status 1");
}

TEST(SelectTablesInteractive, ReportsTheCountAndPassesTheChoiceOn) {
  StandInPath path;
  path.Install("fzf_record", "fzf");
  FakeTables db(Names{"a", "b", "c"});
  testing::internal::CaptureStdout();
  const auto got = selectTablesInteractive(db);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Found 3 tables, launching fzf for selection...\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Names{"b", "c"}));
}

TEST(SelectTablesInteractive, EmptyDatabaseStillStartsTheFinder) {
  StandInPath path;
  path.Install("fzf_record", "fzf");
  FakeTables db(Names{});
  testing::internal::CaptureStdout();
  const auto got = selectTablesInteractive(db);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Found 0 tables, launching fzf for selection...\n");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(path.Read("stdin"), "");
}

TEST(SelectTablesInteractive, Failures) {
  struct Case {
    const char* name;
    base::Result<Names> tables;
    const char* want_stdout;
    const char* want_error;
  };
  // A failed table list returns before the count is printed, so standard output stays empty. In
  // the second case the count is already out, and each layer puts its own prefix on the error.
  const Case cases[] = {
      {"table list fails", base::Fail("Error 1146: no such table"), "",
       "failed to get tables: Error 1146: no such table"},
      {"finder fails", Names{"a"}, "Found 1 tables, launching fzf for selection...\n",
       "fzf selection failed: fzf failed: exit status 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPath path;
    path.Install("fzf_exit1", "fzf");
    FakeTables db(c.tables);
    testing::internal::CaptureStdout();
    const auto got = selectTablesInteractive(db);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want_stdout);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want_error);
  }
}

}  // namespace
}  // namespace cli
