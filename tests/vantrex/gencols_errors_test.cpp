// generateCols failures: each error text, and files left whole when a step fails.
#include <gtest/gtest.h>

#include "tests/vantrex/gencols_fixture.hpp"

namespace vantrex {
namespace {

using namespace cols_fixture;  // NOLINT: the fixture's model texts and helpers
using vantrex_test::namesIn;

TEST_F(GenerateColsTest, Failures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    GenConfig cfg;
    std::string want;
  };
  const Case cases[] = {
      {"missing dir", [] {}, configFor(".*", {}, "dbmodel", "gone"),
       "open " + (root_ / "gone").string() + ": no such file or directory"},
      {"no module line", [&] { writeText(root_ / "go.mod", "go 1.22\n"); }, configFor(),
       "module directive not found in " + (root_ / "go.mod").string()},
      {"filter does not compile", [] {}, configFor("("),
       "invalid table filter regex \"(\": error parsing regexp: missing closing ): `^($`"},
      {"set does not compile", [] {}, configFor(".*", {"a", "("}),
       "invalid selected tables pattern: error parsing regexp: missing closing ): `^(a|()$`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(root_ / "go.mod", "module vantrex\n");
    fs::remove_all(root_ / "app");
    writeText(model("ps_b.go"), plainModel("PsB"));
    c.prepare();
    const RunOutput got = run(c.cfg);
    ASSERT_FALSE(got.status.has_value());
    EXPECT_EQ(got.status.error().message(), c.want);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(readText(model("ps_b.go")), plainModel("PsB"));
  }
}

TEST_F(GenerateColsTest, NoGoModUpToTheRoot) {
  fs::remove(root_ / "go.mod");
  // With a go.mod higher up, the search would succeed and this error could not occur.
  if (vantrex_test::goModAbove(root_)) {
    GTEST_SKIP() << "a go.mod lies above " << root_ << " on this machine";
  }
  writeText(model("ps_b.go"), plainModel("PsB"));
  const RunOutput got = run(configFor());
  ASSERT_FALSE(got.status.has_value());
  // The message names the directory where the search began, not the one where it ended.
  EXPECT_EQ(got.status.error().message(),
            "go.mod not found from " + model("").parent_path().string());
}

// A rewrite that cannot complete leaves the model as it was.
TEST_F(GenerateColsTest, FailedRewriteLeavesTheModelWhole) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root to run the step as nobody";
  writeText(model("ps_b.go"), plainModel("PsB"));
  fs::permissions(model("ps_b.go"), fs::perms(0666));
  const std::string got = vantrex_test::asNobody([&] {
    auto done = generateCols(configFor(), vantrex_test::LayoutOf(configFor()));
    return done ? std::string("ok") : done.error().message();
  });
  EXPECT_EQ(got, "open " + model("ps_b.go").string() + ": permission denied");
  EXPECT_EQ(readText(model("ps_b.go")), plainModel("PsB"));
  EXPECT_EQ(namesIn(model("").parent_path()), (Strings{"ps_b.go"}));
}

}  // namespace
}  // namespace vantrex
