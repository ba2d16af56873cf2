#include "cmd/vantrex/prompt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/cmd/standin.hpp"

namespace cli {
namespace {

using testing_support::FakeTables;
using testing_support::StandInPath;
using Names = std::vector<std::string>;

const std::string kPromptFor3 =
    "\n\033[33mWARNING:\033[0m Generate all 3 tables? [Enter] confirm / [Esc] cancel\n";

// While alive, standard input reads the given bytes and then ends.
class StdinFrom {
 public:
  // The original descriptor is saved before standard input is replaced. The bytes are written
  // before anything reads them, so they must fit into the pipe's buffer or the write would block.
  // Closing the write end is what makes the reader see the end of input after the last byte.
  explicit StdinFrom(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
    int fds[2];
    if (::pipe(fds) != 0 ||
        ::write(fds[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      ADD_FAILURE() << "cannot prepare standard input";
    }
    ::close(fds[1]);
    ::dup2(fds[0], STDIN_FILENO);
    ::close(fds[0]);
  }
  // Puts the original standard input back. Bytes nobody read, such as "[A" after the escape of an
  // arrow key, vanish with the pipe.
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// The real bash reads the key from standard input, which it inherits.
TEST(ConfirmGenerateAll, KeysWithRealBash) {
  struct Case {
    const char* name;
    std::string input;
    Confirmation want;
  };
  // The script reads one character. End of input and Enter both leave the key empty, which
  // confirms, and so does any key other than escape. An arrow key sends a sequence that begins
  // with escape, so it refuses.
  const Case cases[] = {
      {"end of input", "", Confirmation::Confirmed},
      {"enter", "\n", Confirmation::Confirmed},
      {"other key", "y", Confirmation::Confirmed},
      {"escape", "\033", Confirmation::Refused},
      {"escape sequence of an arrow key", "\033[A", Confirmation::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTables db(Names{"a", "b", "c"});
    StdinFrom in(c.input);
    testing::internal::CaptureStdout();
    const Confirmation got = confirmGenerateAll(db);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kPromptFor3);
    EXPECT_EQ(got, c.want);
  }
}

// Names are counted, never put into the script: quotes, command substitutions and line feeds
// in table names do nothing.
TEST(ConfirmGenerateAll, TableNamesNeverReachTheShell) {
  StandInPath scratch;  // an empty directory to run in
  const auto old_cwd = std::filesystem::current_path();
  // The touch commands use relative names, so a name that was executed would leave a file in this
  // directory.
  std::filesystem::current_path(scratch.dir());
  FakeTables db(
      Names{"x'; touch pwned1; echo '", "$(touch pwned2)", "`touch pwned3`", "a\ntouch pwned4"});
  StdinFrom in("");
  testing::internal::CaptureStdout();
  EXPECT_EQ(confirmGenerateAll(db), Confirmation::Confirmed);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n\033[33mWARNING:\033[0m Generate all 4 tables? [Enter] confirm / [Esc] cancel\n");
  // Goes back before scratch is destroyed, because its destructor removes the directory.
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.dir()));
}

TEST(ConfirmGenerateAll, GivesBashExactlyTheScript) {
  StandInPath path;
  path.Install("bash_record", "bash");
  FakeTables db(Names(12, "t"));
  EXPECT_EQ(confirmGenerateAll(db), Confirmation::Confirmed);
  // The colour codes hold real escape bytes, while \\e reaches bash as a backslash and an e, which
  // its $'...' quoting turns into the escape. If no key comes within 10 seconds the key is empty
  // and the script exits with 0, which confirms.
  const std::string script =
      "echo; echo -e '\033[33mWARNING:\033[0m Generate all 12 tables? "
      "[Enter] confirm / [Esc] cancel'; read -t 10 -n 1 -s key; if [[ -z \"$key\" ]]; then exit 0; "
      "elif [[ \"$key\" == $'\\e' ]]; then exit 1; else exit 0; fi";
  // The arguments are recorded with a zero byte after each. It is added as a character, since a
  // "\0" literal would append nothing.
  EXPECT_EQ(path.Read("args"), std::string("-c") + '\0' + script + '\0');
}

TEST(ConfirmGenerateAll, RefusalsWithoutAPrompt) {
  struct Case {
    const char* name;
    base::Result<Names> tables;
    const char* bash;  // stand-in for bash, or nullptr for none on PATH at all
    const char* want_stdout;
    Confirmation want;
  };
  // A failed table list has its own result, apart from a refusal. A bash that is missing, killed
  // or exits with 2 counts as a refusal, so nothing is confirmed by accident.
  const Case cases[] = {
      {"table list fails", base::Fail("Error 2013: lost connection"), "bash_record", "",
       Confirmation::TableListFailed},
      {"empty database", Names{}, "bash_record", "No tables in database.\n", Confirmation::Refused},
      {"bash missing", Names{"a"}, nullptr, "", Confirmation::Refused},
      {"bash fails", Names{"a"}, "bash_exit2", "", Confirmation::Refused},
      {"bash killed", Names{"a"}, "bash_killed", "", Confirmation::Refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPath path;
    if (c.bash != nullptr)
      path.Install(c.bash, "bash");
    else
      path.Isolate();
    FakeTables db(c.tables);
    testing::internal::CaptureStdout();
    EXPECT_EQ(confirmGenerateAll(db), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want_stdout);
    if (c.bash != nullptr && std::string(c.bash) == "bash_record") {
      EXPECT_EQ(path.Read("args"), std::nullopt) << "bash must not be started";
    }
  }
}

// -yes: bash is never started and nothing is shown, but the table list is read as before, so an
// empty database or a failing list still stops the run.
TEST(ConfirmGenerateAll, SkippedPromptStartsNoBashAndKeepsTheRefusals) {
  struct Case {
    const char* name;
    base::Result<Names> tables;
    const char* want_stdout;
    Confirmation want;
  };
  const Case cases[] = {
      {"tables", Names{"a", "b"}, "", Confirmation::Confirmed},
      {"empty database", Names{}, "No tables in database.\n", Confirmation::Refused},
      {"table list fails", base::Fail("Error 2013: lost connection"), "",
       Confirmation::TableListFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInPath path;
    path.Install("bash_record", "bash");
    FakeTables db(c.tables);
    testing::internal::CaptureStdout();
    EXPECT_EQ(confirmGenerateAll(db, Prompt::Skip), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want_stdout);
    EXPECT_EQ(path.Read("args"), std::nullopt) << "bash must not be started";
  }
}

}  // namespace
}  // namespace cli
