// The whole road, DSN to finished model files, against the real MariaDB.
#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace {

class Pipeline : public ::testing::Test {
 protected:
  // Each test has its own database: ctest runs tests in parallel.
  void SetUp() override {
    // On a skip the macro returns from SetUp before any SQL is sent, and gtest then leaves out the
    // test body.
    VX_REQUIRE_MARIADB();
    // The test's own name makes the database name, as in vx_pipe_SecondRunGivesTheSameFiles, so a
    // new test needs a name that is valid unquoted in SQL.
    db_ = std::string("vx_pipe_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::RunSQL("DROP DATABASE IF EXISTS " + db_ + "; CREATE DATABASE " + db_ + "; USE " + db_ +
                ";" + e2e::kShopTablesSql + R"sql(
CREATE TABLE other (id int NOT NULL);
)sql");
  }
  std::string db_;
};

TEST_F(Pipeline, BatchRunWritesFinishedModelsThatBuildWithGorm) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  // Two leftovers for the cleanup to tell apart: the .go file has to go although no table matches
  // it, the text file has to stay.
  dir.Write("app/model/dbmodel/stale.go", "package dbmodel\n");
  dir.Write("app/model/dbmodel/keep.txt", "notes\n");
  auto env = e2e::BaseEnv();
  env.push_back("DSN=" + e2e::Env("DSN_TCP") + db_);
  // No -filter here, so the default (ps_|b2b_).* decides: three of the four tables match and
  // `other` gets no file.
  const e2e::Outcome o = e2e::RunVantrex({"-all"}, dir.path(), env);
  ASSERT_EQ(o.status, 0) << o.out << o.err;

  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  // The built-in sample is exactly what the tool writes for its table.
  EXPECT_EQ(e2e::ReadAll(model_dir + "/ps_module_shop.go"),
            e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/app/model/dbmodel/ps_module_shop.go"));
  EXPECT_TRUE(std::filesystem::exists(model_dir + "/ps_orders.go"));
  EXPECT_TRUE(std::filesystem::exists(model_dir + "/b2b_notes.go"));
  EXPECT_FALSE(std::filesystem::exists(model_dir + "/other.go"));
  EXPECT_FALSE(std::filesystem::exists(model_dir + "/stale.go"));
  EXPECT_TRUE(std::filesystem::exists(model_dir + "/keep.txt"));
  for (const auto& entry : std::filesystem::directory_iterator(model_dir)) {
    EXPECT_EQ(entry.path().string().find(".gen.go"), std::string::npos) << entry.path();
  }

  // Progress lines on standard output, in order.
  const std::string out = o.out;
  const std::vector<std::string> in_order = {
      "\033[33mBatch mode:\033[0m generating tables matching filter '(ps_|b2b_).*'\n",
      "Removed: " + model_dir + "/stale.go\n",
      "Matched 3 tables with filter \"(ps_|b2b_).*\"\n",
      "Cols: b2b_notes.go\n",
      "Cols: ps_module_shop.go\n",
      "Cols: ps_orders.go\n"};
  // Each search starts where the last match ended, so a line printed too early counts as missing.
  // After a miss `at` stays put, and the later lines are still checked.
  std::size_t at = 0;
  for (const auto& line : in_order) {
    const std::size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << out;
    if (found != std::string::npos) at = found + line.size();
  }
  // The generator's own lines go to standard error with a time stamp.
  EXPECT_NE(o.err.find("got 3 columns from table <ps_module_shop>\n"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("Generate code done.\n"), std::string::npos) << o.err;

  // Kept to the end because go get may rewrite go.mod, and because a skip here ends the test: all
  // checks on the run itself are done by then.
  const std::string vet = e2e::GoVetWithGorm(dir.path());
  if (vet.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << vet;
  EXPECT_EQ(vet, "");
}

TEST_F(Pipeline, SecondRunGivesTheSameFiles) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  auto env = e2e::BaseEnv();
  env.push_back("DSN=" + e2e::Env("DSN_TCP") + db_);
  ASSERT_EQ(e2e::RunVantrex({"-filter", "ps_orders"}, dir.path(), env).status, 0);
  const std::string path = dir.path() + "/app/model/dbmodel/ps_orders.go";
  const std::string first = e2e::ReadAll(path);
  // ReadAll gives "" for a file it can't open, so without this check two runs that wrote nothing
  // would compare equal.
  ASSERT_FALSE(first.empty());
  // The same directory again, so this run starts with the first run's ps_orders.go in place.
  const e2e::Outcome again = e2e::RunVantrex({"-filter", "ps_orders"}, dir.path(), env);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(e2e::ReadAll(path), first);
}

}  // namespace
