/*
 * Checks the reading of .env files in two layers. ParseDotenv is a function from text to ordered
 * pairs, or to nothing when the text is malformed, and runs through one table. LoadDotenv takes no
 * arguments: it reads .env in the working directory and sets environment variables, so its tests
 * write that file first, call it and then look at the environment. Working directory and
 * environment belong to the process, which is why the fixture resets both around each test.
 */
#include "cmd/vantrex/dotenv.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The pairs are a vector and not a map because order and repeated keys are part of the result:
// "A=1\nB=$A\nA=2\nC=$A" gives A twice, with B seeing the first value and C the second.
struct ParseCase {
  const char* name;
  std::string input;
  std::optional<Pairs> want;  // nullopt: the file is malformed
};

// Some rows are easy to misread. In "C=$A.$A}.${A" either brace may be missing and each form still
// gives "x". A comment starts at the rightmost "#" with a blank before it, so "a # b # c" keeps "a
// # b", while a "#" that starts the value stays. In double quotes \n and \r become control
// characters, but \t just loses its backslash. A last line without a separator gives a pair with
// an empty key, whereas the same text with a line after it makes the file malformed.
const ParseCase kParseCases[] = {
    {"plain", "DSN=abc", Pairs{{"DSN", "abc"}}},
    {"export prefix", "export DSN=abc", Pairs{{"DSN", "abc"}}},
    {"export prefix with tabs", "export\t\tDSN=abc", Pairs{{"DSN", "abc"}}},
    {"export glued to the key", "exportX=1", Pairs{{"exportX", "1"}}},
    {"export as the key", "export=1", Pairs{{"export", "1"}}},
    {"colon separator", "DSN: abc", Pairs{{"DSN", "abc"}}},
    {"blanks around separator", "DSN = abc", Pairs{{"DSN", "abc"}}},
    {"first separator wins", "A:b=c", Pairs{{"A", "b=c"}}},
    {"blank inside key kept", "MY KEY=1", Pairs{{"MY KEY", "1"}}},
    {"dotted key", "app.port=80", Pairs{{"app.port", "80"}}},
    {"non-ASCII letter in key", "CL\xC3\x89=1", Pairs{{"CL\xC3\x89", "1"}}},
    {"empty value", "DSN=", Pairs{{"DSN", ""}}},
    {"empty value then next line", "A=\nB=2", Pairs{{"A", ""}, {"B", "2"}}},
    {"unquoted trimmed", "A=  x y \t", Pairs{{"A", "x y"}}},
    {"inline comment", "KEY=abc # note", Pairs{{"KEY", "abc"}}},
    {"hash without blank", "KEY=a#b", Pairs{{"KEY", "a#b"}}},
    {"hash at value start", "KEY= #x", Pairs{{"KEY", "#x"}}},
    {"rightmost comment wins", "KEY=a # b # c", Pairs{{"KEY", "a # b"}}},
    {"comment after no-break space", "KEY=a\xC2\xA0# c", Pairs{{"KEY", "a"}}},
    {"unquoted keeps backslashes", "A=a\\nb\\", Pairs{{"A", "a\\nb\\"}}},
    {"double-quoted escapes", "DSN=\"a\\nb\"", Pairs{{"DSN", "a\nb"}}},
    {"single-quoted verbatim", "DSN='a\\nb'", Pairs{{"DSN", "a\\nb"}}},
    {"double-quoted other escapes", "A=\"\\r|\\t|\\\\|\\\"|\\\\n|\\$\"",
     Pairs{{"A", "\r|t|\\|\"|\\n|$"}}},
    {"double-quoted escaped quote", "A=\"say \\\"hi\\\" now\"", Pairs{{"A", "say \"hi\" now"}}},
    // A quote at the very end of the text between the quotes is trimmed even when escaped,
    // which leaves its backslash behind; Go services reading the same file see the same value.
    {"escaped quote at value end", "A=\"say \\\"hi\\\"\"", Pairs{{"A", "say \"hi\\"}}},
    {"single-quoted escaped quote stays", "A='it\\'s'", Pairs{{"A", "it\\'s"}}},
    {"backslash before line feed dropped", "A=\"a\\\nb\"", Pairs{{"A", "a\nb"}}},
    {"white space beyond ASCII between statements",
     "A=1\n\xE3\x80\x80"
     "B=2",
     Pairs{{"A", "1"}, {"B", "2"}}},
    {"quoted spans lines", "A=\"l1\nl2\"\nB=3", Pairs{{"A", "l1\nl2"}, {"B", "3"}}},
    {"quoted keeps blanks and hash", "A=\" x # y \"", Pairs{{"A", " x # y "}}},
    {"quoted empty", "A=\"\"\nB=''", Pairs{{"A", ""}, {"B", ""}}},
    {"statement after closing quote", "A=\"1\" B=2 # c", Pairs{{"A", "1"}, {"B", "2"}}},
    {"comment after closing quote", "A='1' # c\nB=2", Pairs{{"A", "1"}, {"B", "2"}}},
    {"expansion forms", "A=x\nB=${A}y\nC=$A.$A}.${A",
     Pairs{{"A", "x"}, {"B", "xy"}, {"C", "x.x.x"}}},
    {"expansion in double quotes", "A=x\nB=\"[$A]\"", Pairs{{"A", "x"}, {"B", "[x]"}}},
    {"no expansion in single quotes", "A=x\nB='$A'", Pairs{{"A", "x"}, {"B", "$A"}}},
    {"unknown name is empty", "B=$HOME", Pairs{{"B", ""}}},
    {"later key not seen", "B=$A\nA=x", Pairs{{"B", ""}, {"A", "x"}}},
    {"escaped reference", "A=x\nB=\\$A\nC=\"\\${A}\"",
     Pairs{{"A", "x"}, {"B", "$A"}, {"C", "${A}"}}},
    {"lower-case name stays", "B=$home", Pairs{{"B", "$home"}}},
    {"dollar without name stays", "B=$ ${} $", Pairs{{"B", "$ ${} $"}}},
    {"dollar paren stays", "A=x\nB=$(A)", Pairs{{"A", "x"}, {"B", "$(A)"}}},
    {"duplicates in order", "A=1\nB=$A\nA=2\nC=$A",
     Pairs{{"A", "1"}, {"B", "1"}, {"A", "2"}, {"C", "2"}}},
    {"self reference", "A=1\nA=${A}2", Pairs{{"A", "1"}, {"A", "12"}}},
    {"crlf", "A=1\r\nB=\"x\r\ny\"\r\n# c\r\nC=3 # d\r\n",
     Pairs{{"A", "1"}, {"B", "x\ny"}, {"C", "3"}}},
    {"lone carriage return ends value", "A=1\rB=2", Pairs{{"A", "1"}, {"B", "2"}}},
    {"comments and empty lines", "\n# c1\n\n  # c2\nA=1\n\n# last", Pairs{{"A", "1"}}},
    {"empty file", "", Pairs{}},
    {"trailing text without separator", "A=1\nJUNK", Pairs{{"A", "1"}, {"", "JUNK"}}},
    {"export alone at end", "A=1\nexport", Pairs{{"A", "1"}, {"", "export"}}},
    {"line without separator", "JUNK\nDSN=abc", std::nullopt},
    {"bad key character", "A-B=1", std::nullopt},
    {"quote in key", "\"A\"=1", std::nullopt},
    {"unterminated double quote", "A=\"abc\nB=2", std::nullopt},
    {"unterminated single quote", "A='abc", std::nullopt},
    {"closing quote escaped", "A=\"abc\\\"", std::nullopt},
    {"export and blank at end", "A=1\nexport ", std::nullopt},
    {"export then line end", "export\nA=1", std::nullopt},
    {"junk after closing quote", "A=\"1\" -x\n", std::nullopt},
    {"quote right after empty quotes", "A=\"\"\"x\"", std::nullopt},
    {"invalid UTF-8 in key", "A\xFF=1", std::nullopt},
};

TEST(ParseDotenv, Rules) {
  for (const auto& c : kParseCases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseDotenv(c.input);
    // A fatal check, since the comparison below dereferences both values.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

// Runs LoadDotenv in a scratch directory and puts the working directory and the touched
// variables back afterwards.
class LoadDotenvTest : public testing::Test {
 protected:
  // LoadDotenv looks in the working directory, so the test moves into one of its own, named after
  // the process ID to keep test processes running side by side apart. The variables are cleared
  // because LoadDotenv leaves alone what is already set.
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() / ("vx_dotenv_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    for (const char* name : kNames) ::unsetenv(name);
  }
  // The working directory goes back first, so that the process does not stand in a directory that
  // is being removed.
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
    for (const char* name : kNames) ::unsetenv(name);
  }
  // Opening the stream truncates, so a second call replaces the content.
  void writeEnv(const std::string& content) {
    std::ofstream(dir_ / ".env", std::ios::binary) << content;
  }
  // Keeps an unset variable (nullopt) apart from one set to "". The value is copied because
  // getenv's pointer may not outlive a later change to the environment.
  static std::optional<std::string> get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  // SetUp and TearDown clear just these names, so a variable that a new test sets has to be added
  // here or it leaks into the tests that follow.
  static constexpr const char* kNames[] = {"VX_DOTENV_A", "VX_DOTENV_B", "VX_DOTENV_C"};
  std::filesystem::path old_cwd_, dir_;
};

TEST_F(LoadDotenvTest, SetsOnlyMissingVariables) {
  ::setenv("VX_DOTENV_B", "", 1);
  ::setenv("VX_DOTENV_C", "kept", 1);
  // B is set but empty, which counts as present, so "two" must not replace it.
  writeEnv("VX_DOTENV_A=one\nVX_DOTENV_B=two\nVX_DOTENV_C=three\n");
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), "one");
  EXPECT_EQ(get("VX_DOTENV_B"), "");
  EXPECT_EQ(get("VX_DOTENV_C"), "kept");
}

TEST_F(LoadDotenvTest, RepeatedKeyGetsLastValue) {
  // Only variables from before the load block a value from the file. The second line must not find
  // A "already set" by the first.
  writeEnv("VX_DOTENV_A=1\nVX_DOTENV_A=2\n");
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), "2");
}

TEST_F(LoadDotenvTest, MalformedFileSetsNothing) {
  // The line without a separator stands in the middle and makes the whole file malformed, so even
  // the good line before it has no effect: nothing may be set until parsing has succeeded.
  writeEnv("VX_DOTENV_A=1\nJUNK\nVX_DOTENV_B=2\n");
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), std::nullopt);
  EXPECT_EQ(get("VX_DOTENV_B"), std::nullopt);
}

TEST_F(LoadDotenvTest, EmptyKeyAtEndIsSkippedAndTheRestApplied) {
  // Here JUNK is the end of the file and parses as a pair with an empty key. An environment
  // variable can't have an empty name, so that pair alone is passed over.
  writeEnv("VX_DOTENV_A=1\nJUNK");
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), "1");
  EXPECT_EQ(get(""), std::nullopt);
}

TEST_F(LoadDotenvTest, ValueWithNulIsRefused) {
  // The array length carries the text past the zero byte, and the 1 taken off is the literal's own
  // terminator. setenv would end the value at the zero byte and store "a", so the pair has to be
  // refused, while the next one still counts.
  static constexpr char kContent[] = "VX_DOTENV_A=a\0b\nVX_DOTENV_B=2\n";
  writeEnv(std::string(kContent, sizeof kContent - 1));
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), std::nullopt);
  EXPECT_EQ(get("VX_DOTENV_B"), "2");
}

TEST_F(LoadDotenvTest, MissingOrUnreadableFileChangesNothing) {
  // SetUp leaves the directory empty, so this first call finds no file at all.
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), std::nullopt);
  std::filesystem::create_directory(dir_ / ".env");  // a directory cannot be read as a file
  LoadDotenv();
  EXPECT_EQ(get("VX_DOTENV_A"), std::nullopt);
}

// A FIFO would block the start-up for good and /dev/zero would never end; a huge file is no
// hand-written environment. Each is refused with a line that says why, and sets nothing.
TEST_F(LoadDotenvTest, OnlyARegularFileOfBoundedSizeIsRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    // Empty for a file that is accepted. The last check relies on this: no warning means A is "1",
    // and a warning means A stays unset.
    std::string warning;
  };
  const Case cases[] = {
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "warning: .env ignored: it is not a regular file\n"},
      {"a link to /dev/zero",
       [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "warning: .env ignored: it is not a regular file\n"},
      {"larger than 1 MiB",
       [](const auto& p) {
         // 14 + 1048576 + 1 = 1048591 bytes, just over the limit. The first line is valid on its
         // own, so an unset A shows that no part of the file was applied.
         std::ofstream(p) << "VX_DOTENV_A=1\n" << std::string(1u << 20, '#') << "\n";
       },
       "warning: .env ignored: it is larger than 1048576 bytes\n"},
      {"a link to a regular file",
       [](const auto& p) {
         // The link itself is no regular file but what it leads to is, so the check has to follow
         // links, just as it does for /dev/zero.
         std::ofstream(p.string() + ".real") << "VX_DOTENV_A=1\n";
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes a link and not its target, and frees the name, because mkfifo and create_symlink
    // fail on one that exists.
    std::filesystem::remove(dir_ / ".env");
    ::unsetenv("VX_DOTENV_A");
    c.make(dir_ / ".env");
    // Capturing starts after the file is made, so the comparison sees only what LoadDotenv prints.
    testing::internal::CaptureStderr();
    LoadDotenv();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    EXPECT_EQ(get("VX_DOTENV_A"),
              c.warning.empty() ? std::optional<std::string>("1") : std::nullopt);
  }
}

}  // namespace
}  // namespace cli
