// The front end as a user meets it: the built binary, both output streams and the exit status.
#include <gtest/gtest.h>

#include "cmd/vantrex/flags.hpp"
#include "e2e_util.hpp"
#include "tree_dump.hpp"

namespace {

const std::string kStartup =
    "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n";

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> extra_env;
  const char* dotenv;  // content of .env, or nullptr for none
  int status;
  std::string err;  // exact standard error; a record is compared without its time stamp
};

TEST(CliE2E, OptionsUsageAndDsnResolution) {
  const std::string usage = cli::UsageText();
  const std::string missing_dsn = usage + "\nerror: --dsn or DSN env is required\n";
  const std::string bad_bool =
      "ERROR failed to connect to database error=\"failed to connect with dsn: invalid bool "
      "value: ";
  const CliCase cases[] = {
      {"no arguments, no DSN", {}, {}, nullptr, 1, missing_dsn},
      {"help does not connect", {"-h"}, {"DSN=/x?parseTime=env"}, nullptr, 0, usage},
      {"unknown option", {"-x"}, {}, nullptr, 2, "flag provided but not defined: -x\n" + usage},
      {"value missing", {"-dsn"}, {}, nullptr, 2, "flag needs an argument: -dsn\n" + usage},
      {"bad switch value",
       {"-all=maybe"},
       {},
       nullptr,
       2,
       "invalid boolean value \"maybe\" for -all: parse error\n" + usage},
      {"empty DSN in environment", {}, {"DSN="}, nullptr, 1, missing_dsn},
      {"DSN without slash",
       {"-dsn", "shop"},
       {},
       nullptr,
       1,
       "ERROR failed to connect to database error=\"failed to connect with dsn: invalid DSN: "
       "missing the "
       "slash separating the database name\"\n"},
      {"flag wins over environment and .env",
       {"-dsn=/x?parseTime=flag"},
       {"DSN=/x?parseTime=env"},
       "DSN=/x?parseTime=dotenv\n",
       1,
       bad_bool + "flag\"\n"},
      {"environment wins over .env",
       {},
       {"DSN=/x?parseTime=env"},
       "DSN=/x?parseTime=dotenv\n",
       1,
       bad_bool + "env\"\n"},
      {".env supplies the DSN",
       {},
       {},
       "export DSN='/x?parseTime=dotenv'\n",
       1,
       bad_bool + "dotenv\"\n"},
      {"malformed .env sets nothing", {}, {}, "JUNK\nDSN=/x?parseTime=dotenv\n", 1, missing_dsn},
      {"non-option stops parsing", {"foo", "bar"}, {}, nullptr, 1, missing_dsn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    if (c.dotenv) dir.Write(".env", c.dotenv);
    auto env = e2e::BaseEnv();
    env.insert(env.end(), c.extra_env.begin(), c.extra_env.end());
    const e2e::Outcome o = e2e::RunVantrex(c.args, dir.path(), env);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, kStartup);
    const std::string record = e2e::StripRecordTime(o.err);
    EXPECT_EQ(record.empty() ? o.err : record, c.err);
  }
}

class CliWithServer : public ::testing::Test {
 protected:
  // Each test has its own empty database: ctest runs tests in parallel.
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    db_ = std::string("vx_cli_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + ";");
  }
  std::string Dsn() const { return e2e::Env("DSN_TCP") + db_; }
  std::string db_;
};

TEST_F(CliWithServer, AllSwitchIgnoresWhatFollowsAndAbortsOnAnEmptyDatabase) {
  e2e::ScratchDir dir;
  auto env = e2e::BaseEnv();
  env.push_back("DSN=" + Dsn());
  const e2e::Outcome o = e2e::RunVantrex({"-all", "false", "x"}, dir.path(), env);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out,
            kStartup +
                "\033[33mBatch mode:\033[0m generating tables matching filter '(ps_|b2b_).*'\n"
                "No tables in database.\nAborted.\n");
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app")) << "nothing may be written";
}

// An option after the first word that is not one would be ignored, and the run would go on
// without it (a real generation in place of -check): it stops as a command-line error, with a
// reachable server and a model directory that a run would change, and nothing changes.
TEST_F(CliWithServer, AnOptionAfterAStrayWordStopsTheRunWithNothingChanged) {
  e2e::RunSQL("CREATE TABLE " + db_ + ".tags (id int NOT NULL, PRIMARY KEY (id));");
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("app/model/dbmodel/old.go", "package dbmodel\n");
  const std::string tail =
      " would be ignored: give every flag before the first argument that is not one\n" +
      cli::UsageText();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"a check that would become a run",
       {"-filter", "tags", "stray", "-check"},
       "flag -check after the argument \"stray\"" + tail},
      {"a switch given a value as a word",
       {"-all", "false", "-filter=tags"},
       "flag -filter after the argument \"false\"" + tail},
      {"yes after a word",
       {"-filter", "tags", "-", "--yes"},
       "flag --yes after the argument \"-\"" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = e2e::RunVantrex(c.args, dir.path(), e2e::MariaDBEnv(db_));
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, kStartup);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

// A table list that fails is an error, not the user's choice: "Aborted." still follows the
// session's trace line, which names the front end's call, but the status is 1.
TEST_F(CliWithServer, FailingTableListInBatchModeAbortsWithStatusOne) {
  e2e::RunSQL("CREATE TABLE " + db_ + ".a (id int); CREATE TABLE " + db_ + ".b (id int);");
  e2e::ScratchDir dir;
  auto env = e2e::BaseEnv();
  // Every catalogue select examines more rows than the session allows.
  env.push_back("DSN=" + Dsn() + "?max_join_size=1&sql_big_selects=0");
  const e2e::Outcome o = e2e::RunVantrex({"-all"}, dir.path(), env);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_TRUE(o.out.ends_with("\nAborted.\n")) << o.out;
  // The last trace line (the statement that failed) names the front end, as in interactive
  // mode, and comes before "Aborted.".
  const std::size_t trace = o.out.rfind("\r\n");
  ASSERT_NE(trace, std::string::npos) << o.out;
  const std::string last_trace = o.out.substr(trace);
  EXPECT_NE(last_trace.find("/cmd/vantrex/run.cpp:"), std::string::npos) << o.out;
  EXPECT_NE(last_trace.find("Error 1104 (42000)"), std::string::npos) << o.out;
  EXPECT_EQ(o.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app")) << "nothing may be written";
}

TEST_F(CliWithServer, InteractiveModeNeedsFzfOnAnAbsoluteSearchPath) {
  e2e::ScratchDir dir;
  // fzf reachable only through a relative PATH entry does not count.
  std::filesystem::create_directories(dir.path() + "/bin");
  dir.Write("bin/fzf", "#!/bin/sh\nexit 0\n");
  std::filesystem::permissions(dir.path() + "/bin/fzf", std::filesystem::perms::owner_all);
  std::vector<std::string> env = {"PATH=bin:/usr/bin/nonexistent", "HOME=" + e2e::Env("HOME"),
                                  "DSN=" + Dsn()};
  const e2e::Outcome o = e2e::RunVantrex({"-filter="}, dir.path(), env);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kStartup);
  EXPECT_EQ(o.err,
            "error: fzf is required for interactive mode. Install from "
            "https://github.com/junegunn/fzf\n");
}

TEST_F(CliWithServer, UnreachableServerIsOneRecordAndNoPassword) {
  e2e::ScratchDir dir;
  auto env = e2e::BaseEnv();
  // A port nobody listens on: connection refused.
  env.push_back("DSN=vantrex:s3cret-pw@tcp(127.0.0.1:1)/shop");
  const e2e::Outcome o = e2e::RunVantrex({}, dir.path(), env);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kStartup) << "no session logger line for a failed connection";
  const std::string record = e2e::StripRecordTime(o.err);
  EXPECT_EQ(
      record.rfind("ERROR failed to connect to database error=\"failed to connect with dsn: ", 0),
      0u)
      << o.err;
  EXPECT_EQ(o.err.find("s3cret-pw"), std::string::npos);
}

}  // namespace
