#include "cmd/vantrex/flags.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cmd/vantrex/version.hpp"

namespace {

const char* const kUsage =
    "vantrex - generate GORM models with column descriptors\n\n"
    "Usage:\n"
    "  vantrex [options]\n\n"
    "Modes:\n"
    "  - Interactive (default): select tables with fzf\n"
    "  - Batch (--filter or --all): generate matching tables with confirmation\n\n"
    "DSN can be provided via --dsn flag or DSN env var (from .env)\n\n"
    "Flags:\n"
    "  -all\n"
    "    \tgenerate all tables matching filter (shows confirmation)\n"
    "  -check\n"
    "    \tchange nothing: list the model files a batch run would change, with diffs (exit 1 if "
    "any)\n"
    "  -config string\n"
    "    \tproject file (vantrex.toml beside go.mod when not given)\n"
    "  -dsn string\n"
    "    \tdatabase DSN (e.g. user:pass@tcp(host:3306)/dbname)\n"
    "  -filter string\n"
    "    \tregex to match table names (triggers batch mode)\n"
    "  -init\n"
    "    \twrite the support file field.go and a starter vantrex.toml into this module, then "
    "exit\n"
    "  -out string\n"
    "    \toutput directory for generated files (default \"./app/model/dbmodel\")\n"
    "  -pkg string\n"
    "    \tGo package name for generated files (default \"dbmodel\")\n"
    "  -version\n"
    "    \tprint the version and exit\n"
    "  -yes\n"
    "    \tgo on without batch mode's confirmation (for make, go generate and scripts)\n";

// The listing is the one of the original five options with the lines of -check, -config,
// -init, -version and -yes added in their places by name: a change here is a change users see in
// -h.
TEST(Usage, TextIsExact) { EXPECT_EQ(cli::UsageText(), kUsage); }

// An empty exit_status means the program is to go on with the parsed options; only then is want
// compared. stdout_text stands last with a default, so that cases which print nothing there can
// leave it out.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  std::optional<int> exit_status;
  std::string stderr_text;
  cli::Options want;
  std::string stdout_text = "";
};

// Starts from the default options, so a case states just what differs from them. The parameter is
// a plain function pointer, so a lambda passed here must not capture anything.
cli::Options With(void (*edit)(cli::Options&)) {
  cli::Options o;
  edit(o);
  return o;
}

TEST(Version, NamesTheProjectVersionAndACommit) {
  // "vantrex 0.1.0 (0123456789ab)", or "(unknown)" for a build outside git.
  const std::string v = cli::VersionText();
  EXPECT_TRUE(v.starts_with("vantrex " VANTREX_PROJECT_VERSION " (")) << v;
  EXPECT_TRUE(v.ends_with(")")) << v;
  // The length leaves out both parentheses: in "vantrex 0.1.0 (0123456789ab)" the opening one is
  // at 14 and the size is 28, so 28 - 14 - 2 = 12 characters remain.
  const std::string commit = v.substr(v.find('(') + 1, v.size() - v.find('(') - 2);
  EXPECT_TRUE(
      commit == "unknown" ||
      (commit.size() == 12 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
      << commit;
}

TEST(ParseArgs, SyntaxRulesAndErrors) {
  const std::string usage = kUsage;
  const ParseCase cases[] = {
      {"no arguments", {}, std::nullopt, "", cli::Options{}},
      {"help", {"-h"}, 0, usage, cli::Options{}},
      {"long help", {"--help"}, 0, usage, cli::Options{}},
      {"double dash h", {"--h"}, 0, usage, cli::Options{}},
      {"unknown", {"-x"}, 2, "flag provided but not defined: -x\n" + usage, cli::Options{}},
      {"missing value", {"-dsn"}, 2, "flag needs an argument: -dsn\n" + usage, cli::Options{}},
      {"bad bool",
       {"-all=maybe"},
       2,
       "invalid boolean value \"maybe\" for -all: parse error\n" + usage,
       cli::Options{}},
      {"bad syntax triple dash", {"---x"}, 2, "bad flag syntax: ---x\n" + usage, cli::Options{}},
      {"bad syntax equals", {"-=x"}, 2, "bad flag syntax: -=x\n" + usage, cli::Options{}},
      {"switch stops at value", {"-all", "false", "x"}, std::nullopt, "", With([](cli::Options& o) {
         o.all = true;
       })},
      {"switch value off", {"-all=true", "--all=F"}, std::nullopt, "", cli::Options{}},
      {"long equals", {"--out=x"}, std::nullopt, "", With([](cli::Options& o) { o.out = "x"; })},
      {"next argument value", {"-out", "x"}, std::nullopt, "", With([](cli::Options& o) {
         o.out = "x";
       })},
      {"value looks like option", {"-dsn", "-all"}, std::nullopt, "", With([](cli::Options& o) {
         o.dsn = "-all";
       })},
      {"first non-option stops", {"foo", "bar"}, std::nullopt, "", cli::Options{}},
      {"single dash stops", {"-", "x"}, std::nullopt, "", cli::Options{}},
      // After "--" the words are the user's own: none is read or refused as an option.
      {"double dash consumed", {"--", "-x", "-all"}, std::nullopt, "", cli::Options{}},
      {"yes", {"-yes", "-all"}, std::nullopt, "", With([](cli::Options& o) {
         o.yes = true;
         o.all = true;
       })},
      {"last wins", {"-pkg=a", "-pkg", "b"}, std::nullopt, "", With([](cli::Options& o) {
         o.pkg = "b";
       })},
      {"empty values", {"-filter=", "-out="}, std::nullopt, "", With([](cli::Options& o) {
         o.out = "";
       })},
      {"equals inside value", {"-dsn=u:p@/db?a=b"}, std::nullopt, "", With([](cli::Options& o) {
         o.dsn = "u:p@/db?a=b";
       })},
      {"check with a filter",
       {"-check", "-filter", "ps_.*"},
       std::nullopt,
       "",
       With([](cli::Options& o) {
         o.check = true;
         o.filter = "ps_.*";
       })},
      {"check with all", {"--check=true", "-all"}, std::nullopt, "", With([](cli::Options& o) {
         o.check = true;
         o.all = true;
       })},
      // Whether -check has its batch mode is told once the project file is read.
      {"check alone parses", {"-check"}, std::nullopt, "", With([](cli::Options& o) {
         o.check = true;
       })},
      {"check switched off again", {"-check", "-check=0"}, std::nullopt, "", cli::Options{}},
      {"version wins over check alone",
       {"-check", "--version"},
       0,
       "",
       cli::Options{},
       cli::VersionText() + "\n"},
      {"version", {"-version"}, 0, "", cli::Options{}, cli::VersionText() + "\n"},
      {"version with other options",
       {"-all", "--version", "-pkg", "x"},
       0,
       "",
       cli::Options{},
       cli::VersionText() + "\n"},
      {"error before version",
       {"-version=x"},
       2,
       "invalid boolean value \"x\" for -version: parse error\n" + usage,
       cli::Options{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const cli::ParseOutcome got = cli::ParseArgs(c.args);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.exit_status, c.exit_status);
    EXPECT_EQ(err, c.stderr_text);
    EXPECT_EQ(out, c.stdout_text);
    if (!c.exit_status) {
      EXPECT_EQ(got.options.dsn, c.want.dsn);
      EXPECT_EQ(got.options.filter, c.want.filter);
      EXPECT_EQ(got.options.all, c.want.all);
      EXPECT_EQ(got.options.out, c.want.out);
      EXPECT_EQ(got.options.pkg, c.want.pkg);
      EXPECT_EQ(got.options.check, c.want.check);
      EXPECT_EQ(got.options.yes, c.want.yes);
    }
  }
}

// A word that looks like an option after the first one that is not would be ignored, so the
// parse stops with the parser's error status and names it, up to its "=" (a value may hold a
// password). Words that could never be options are still ignored.
TEST(ParseArgs, AnOptionAfterTheFirstNonOptionIsAnError) {
  const std::string usage = kUsage;
  const std::string tail =
      " would be ignored: give every flag before the first argument that is not one\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stderr_text;  // "" when the parse goes on
  };
  const Case cases[] = {
      {"a check that would not happen",
       {"-filter", "tags", "stray", "-check"},
       "flag -check after the argument \"stray\"" + tail + usage},
      {"a switch's value taken for a word",
       {"-all", "false", "-x"},
       "flag -x after the argument \"false\"" + tail + usage},
      {"the single dash is a word",
       {"-", "-all"},
       "flag -all after the argument \"-\"" + tail + usage},
      {"a later word", {"a", "b", "--yes"}, "flag --yes after the argument \"a\"" + tail + usage},
      {"a value is not shown",
       {"a", "--dsn=u:s3cret@/db"},
       "flag --dsn after the argument \"a\"" + tail + usage},
      {"help is no exception", {"a", "-h"}, "flag -h after the argument \"a\"" + tail + usage},
      {"a double dash after a word is a word", {"a", "--", "b"}, ""},
      {"a single dash after a word is a word", {"a", "-"}, ""},
      {"an error before the word comes first",
       {"-x", "a", "-all"},
       "flag provided but not defined: -x\n" + usage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const cli::ParseOutcome got = cli::ParseArgs(c.args);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_EQ(got.exit_status, c.stderr_text.empty() ? std::nullopt : std::optional<int>(2));
  }
}

}  // namespace

namespace {

std::string ReadSource(const std::string& rel) {
  // A file that cannot be opened reads as an empty string, so a wrong path shows up as failed
  // searches in the test that called this.
  std::ifstream in(std::string(VANTREX_SOURCE_DIR) + "/" + rel, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every option of the usage text has its entry in the manual page and in the README's table of
// options, and neither names an option the program does not have.
TEST(Usage, ManualAndReadmeNameEveryOption) {
  // The usage text does not list -h, so it is put in by hand; the documents must still name it.
  std::set<std::string> options = {"h"};
  const std::string usage = cli::UsageText();
  for (std::size_t at = 0; (at = usage.find("\n  -", at)) != std::string::npos;) {
    // Steps over the line feed, two spaces and dash, to the first letter of the name. For "\n
    // -config string" the name then ends at the space, for "\n  -all\n" at the line feed.
    at += 4;
    if (usage[at] == ' ') continue;  // a line of the modes
    options.insert(usage.substr(at, usage.find_first_of(" \n", at) - at));
  }
  // Guards the loops below: if the layout of the usage text changed and the search found nothing,
  // they would check little more than -h and still pass.
  ASSERT_TRUE(options.contains("check") && options.contains("version"));
  const std::string man = ReadSource("man/vantrex.1");
  const std::string readme = ReadSource("README.md");
  for (const std::string& name : options) {
    SCOPED_TRACE(name);
    // The character after the name is part of each search, so an option does not pass because a
    // longer one begins with the same letters.
    EXPECT_TRUE(man.find(".B \\-" + name + "\n") != std::string::npos ||
                man.find(".BI \\-" + name + " ") != std::string::npos ||
                man.find(".BR \\-" + name + " ") != std::string::npos);
    EXPECT_NE(readme.find("| `-" + name + "`"), std::string::npos);
  }
  // The manual's option entries: a ".TP" line, then ".B", ".BI" or ".BR" and the option.
  std::set<std::string> in_man;
  // The group takes lower case letters only, so a name with a digit or a dash would be cut short.
  // An entry such as ".BI \-dsn" after its ".TP" line yields "dsn".
  const std::regex entry(R"(\n\.TP\n\.B[IR]? \\-([a-z]+))");
  for (auto it = std::sregex_iterator(man.begin(), man.end(), entry); it != std::sregex_iterator();
       ++it) {
    in_man.insert((*it)[1]);
  }
  // Together with the loop below this proves the two sets equal: every name in the manual is a
  // known option, and there are at least as many of them.
  EXPECT_GE(in_man.size(), options.size());
  for (const std::string& name : in_man) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(options.contains(name));
  }
}

}  // namespace
// The project file's values give way to the text options the command line names.
TEST(ParseArgs, RemembersTheTextOptionsGiven) {
  const cli::ParseOutcome parsed = cli::ParseArgs({"-out=x", "--config", "team.toml", "-all"});
  ASSERT_FALSE(parsed.exit_status.has_value());
  EXPECT_EQ(parsed.options.config, "team.toml");
  EXPECT_EQ(parsed.options.out, "x");
  // Names are kept without dashes, whichever way the value was written. The switch -all was given
  // too but is not in the set, which holds text options.
  EXPECT_EQ(parsed.options.given, (std::set<std::string>{"config", "out"}));
}
