// The conventions of a command-line tool, through the built binary: -version, NO_COLOR, and a
// filter that one of the run's patterns cannot compile, refused before anything is matched.
#include <gtest/gtest.h>

#include "e2e_util.hpp"
#include "tree_dump.hpp"

namespace {

const std::string kStartup =
    "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n";

// The commit the source tree is at, as -version should name it; "unknown" outside git.
std::string SourceCommit() {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run({"git", "-C", VANTREX_SOURCE_DIR, "rev-parse", "--short=12", "HEAD"}, opts);
  if (!r || !r->failure.empty() || r->out.size() < 2) return "unknown";
  return r->out.substr(0, r->out.size() - 1);
}

TEST(ConventionsE2E, Version) {
  const std::string version = "vantrex " VANTREX_PROJECT_VERSION " (" + SourceCommit() + ")\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"alone", {"-version"}},
      {"two dashes, with other options", {"--version", "-all", "-dsn", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    // No DSN is needed and none is used.
    auto env = e2e::BaseEnv();
    env.push_back("DSN=/x?parseTime=bad");
    const e2e::Outcome o = e2e::RunVantrex(c.args, dir.path(), env);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kStartup + version);
    EXPECT_EQ(o.err, "");
  }
}

class ConventionsWithServer : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    db_ = std::string("vx_conv_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + "; USE " + db_ +
                ";" + e2e::kShopTablesSql + "CREATE TABLE `2024archive` (id int NOT NULL);");
  }

  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + db_);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // A module whose output directory holds the models of a first run.
  void prefill(const e2e::ScratchDir& dir) const {
    e2e::MakeSupportModule(dir);
    const auto o = e2e::RunVantrex({"-filter", "ps_.*"}, dir.path(), env());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }

  std::string db_;
};

// The session logger's lines, the batch line and the prompt are the ones with colour; a failing
// run shows the logger's error line, a succeeding one the other two.
TEST_F(ConventionsWithServer, NoColorLeavesOutEveryEscapeSequence) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    bool escapes;
  } cases[] = {
      {"success, NO_COLOR", {"-filter", "ps_.*"}, {"NO_COLOR=1"}, 0, false},
      {"fatal stop, NO_COLOR", {"-filter", "ps_.*|2024.*"}, {"NO_COLOR=true"}, 2, false},
      {"failure record, NO_COLOR", {"-filter", "*"}, {"NO_COLOR=yes"}, 1, false},
      {"success, NO_COLOR empty", {"-filter", "ps_.*"}, {"NO_COLOR="}, 0, true},
      {"fatal stop, colour", {"-filter", "ps_.*|2024.*"}, {}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    const e2e::Outcome o = e2e::RunVantrex(c.args, dir.path(), env(c.env));
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    const bool has_escape = (o.out + o.err).find('\033') != std::string::npos;
    EXPECT_EQ(has_escape, c.escapes) << o.out << o.err;
    if (!c.escapes) {
      EXPECT_NE(o.out.find("Batch mode: generating tables matching filter"), std::string::npos)
          << o.out;
      EXPECT_NE(o.out.find("\nWARNING: Generate all 4 tables? [Enter] confirm / [Esc] cancel\n"),
                std::string::npos)
          << o.out;
    }
  }
}

// NO_COLOR from .env counts too: it is read when the first coloured line is written.
TEST_F(ConventionsWithServer, NoColorFromDotenv) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write(".env", "NO_COLOR=1\n");
  const e2e::Outcome o = e2e::RunVantrex({"-filter", "ps_.*|2024.*"}, dir.path(), env());
  EXPECT_EQ(o.status, 2) << o.out << o.err;
  EXPECT_EQ((o.out + o.err).find('\033'), std::string::npos) << o.out << o.err;
}

// A filter that any of the run's patterns cannot compile is refused before the run changes
// anything, with the message of a filter that does not compile; the directory stays as it was,
// down to its own modification time.
TEST_F(ConventionsWithServer, AFilterOneOfTheRunsPatternsRefuses) {
  const struct {
    const char* filter;
    std::string record;
  } cases[] = {
      {"*",
       "ERROR failed to generate models error=\"invalid table filter regex \\\"*\\\": error "
       "parsing regexp: missing argument to repetition operator: `*`\"\n"},
      {"?ps_.*",
       "ERROR failed to generate models error=\"invalid table filter regex \\\"?ps_.*\\\": error "
       "parsing regexp: invalid or unsupported Perl syntax: `(?p`\"\n"},
      {"ps_\\C",
       "ERROR failed to generate models error=\"invalid table filter regex \\\"ps_\\\\\\\\C\\\": "
       "error parsing regexp: invalid escape sequence: `\\\\C`\"\n"},
      {"(",
       "ERROR failed to generate models error=\"invalid table filter regex \\\"(\\\": error "
       "parsing regexp: missing closing ): `^($`\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    e2e::ScratchDir dir;
    prefill(dir);
    const std::string before = tree_dump::Dump(dir.path());
    const std::string times = tree_dump::Times(dir.path());
    const e2e::Outcome o = e2e::RunVantrex({"-filter", c.filter}, dir.path(), env());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out.find("Matched"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("generate model file"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Removed:"), std::string::npos) << o.out;
    EXPECT_EQ(e2e::StripRecordTime(o.err), c.record);
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
    EXPECT_EQ(tree_dump::Times(dir.path()), times);
  }
}

}  // namespace
