#include "vantrex/cleanup.hpp"

#include <gtest/gtest.h>

#include "tests/vantrex/layout_fixture.hpp"
#include "tests/vantrex/post_fixture.hpp"

namespace vantrex {
namespace {

using vantrex_test::asNobody;
using vantrex_test::namesIn;
using vantrex_test::readText;
using vantrex_test::writeText;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

class CleanupTest : public vantrex_test::ScratchDirTest {
 protected:
  GenConfig configFor(std::string out, std::string filter = ".*", Strings selected = {}) {
    return GenConfig{std::move(out), "dbmodel", std::move(filter), std::move(selected)};
  }
  std::string at(const std::string& rel) { return (root_ / rel).string(); }
  static RunLayout L(const GenConfig& cfg) { return vantrex_test::LayoutOf(cfg); }
};

TEST_F(CleanupTest, WorkDirIsTakenBelowTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* out;
    std::string want;
  };
  const Case cases[] = {
      {"bare relative", "app/model", at("app/model")},
      {"dot slash", "./app/model", at("app/model")},
      {"absolute goes below cwd", "/srv/models", at("srv/models")},
      {"dot", ".", root_.string()},
      {"empty", "", root_.string()},
      {"single letter", "a", at("a")},
      {"cleaned", "./a//b/../c/", at("a/c")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = ResolveLayout(configFor(c.out));
    ASSERT_TRUE(layout.has_value()) << layout.error().message();
    EXPECT_EQ(layout->OutputDir, c.want);
  }
}

TEST_F(CleanupTest, MissingOutputDirIsCreatedWithParents) {
  testing::internal::CaptureStdout();
  auto done = cleanOutputDir(L(configFor("gen/app/model")));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(out, "Created: " + at("gen/app/model") + "\n");
  EXPECT_TRUE(fs::is_directory(root_ / "gen/app/model"));
  EXPECT_EQ(vantrex_test::modeOf(root_ / "gen/app/model"), 0755u & ~vantrex_test::currentUmask());
}

TEST_F(CleanupTest, ExistingOutputDirLosesOnlyGoFiles) {
  writeText(root_ / "m/a.go", "package m\n");
  writeText(root_ / "m/b.txt", "keep");
  fs::create_directories(root_ / "m/c.go");
  writeText(root_ / "m/c.go/inner.go", "package inner\n");
  fs::create_directories(root_ / "target");
  fs::create_directory_symlink(root_ / "target", root_ / "m/d.go");
  testing::internal::CaptureStdout();
  auto done = cleanOutputDir(L(configFor("m")));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  // A symbolic link is not a directory here, even one that points at a directory.
  EXPECT_EQ(out, "Removed: " + at("m/a.go") + "\nRemoved: " + at("m/d.go") + "\n");
  EXPECT_EQ(namesIn(root_ / "m"), (Strings{"b.txt", "c.go"}));
  EXPECT_TRUE(fs::exists(root_ / "m/c.go/inner.go"));
  EXPECT_TRUE(fs::is_directory(root_ / "target"));
}

TEST_F(CleanupTest, DotEmptiesTheCurrentDirectory) {
  writeText(root_ / "x.go", "package x\n");
  writeText(root_ / "go.mod", "module x\n");
  testing::internal::CaptureStdout();
  auto done = cleanOutputDir(L(configFor(".")));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(out, "Removed: " + at("x.go") + "\n");
  EXPECT_EQ(namesIn(root_), (Strings{"go.mod"}));
}

TEST_F(CleanupTest, OutputDirFailures) {
  writeText(root_ / "plain", "not a directory");
  fs::create_symlink("/nonexistent/vx_post/dir", root_ / "dangling");
  struct Case {
    const char* name;
    const char* out;
    std::string want;
  };
  const Case cases[] = {
      {"regular file", "plain", "readdirent " + at("plain") + ": not a directory"},
      {"below a regular file", "plain/sub", "open " + at("plain/sub") + ": not a directory"},
      {"dangling link", "dangling",
       "failed to create output dir: mkdir " + at("dangling") + ": file exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto done = cleanOutputDir(L(configFor(c.out)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), c.want);
  }
}

TEST_F(CleanupTest, UnremovableGoFileIsReported) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root to run the step as nobody";
  writeText(root_ / "m/a.go", "package m\n");
  const std::string got = asNobody([&] {
    auto done = cleanOutputDir(L(configFor("m")));
    return done ? std::string("ok") : done.error().message();
  });
  const std::string path = at("m/a.go");
  EXPECT_EQ(got, "failed to remove " + path + ": remove " + path + ": permission denied");
  EXPECT_TRUE(fs::exists(path));
}

// Differs from kCleanModel by the tabulen/field import line alone, so comparing a file with either
// text tells whether it was filtered.
const char kModel[] =
    "package dbmodel\n\nimport (\n\t\"time\"\n\t\"tabulen/field\"\n)\n\nvar _ time.Time\n";
const char kCleanModel[] = "package dbmodel\n\nimport (\n\t\"time\"\n)\n\nvar _ time.Time\n";

TEST_F(CleanupTest, SelectedModelsAreRenamedAndLeftoversRemoved) {
  for (const char* leftover : {"gen.go", "do.go", "_gen.go"}) {
    writeText(root_ / "m" / leftover, "x");
  }
  writeText(root_ / "m/ps_a.gen.go", kModel);
  writeText(root_ / "m/ps_ab.gen.go", kModel);
  testing::internal::CaptureStdout();
  auto done = cleanupGeneratedFiles(L(configFor("m", ".*", {"ps_a"})));
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(out, "Removed: " + at("m/gen.go") + "\nRemoved: " + at("m/do.go") +
                     "\nRemoved: " + at("m/_gen.go") + "\n");
  EXPECT_EQ(namesIn(root_ / "m"), (Strings{"ps_a.go", "ps_ab.gen.go"}));
  EXPECT_EQ(readText(root_ / "m/ps_a.go"), kCleanModel);
  EXPECT_EQ(readText(root_ / "m/ps_ab.gen.go"), kModel);
  EXPECT_EQ(vantrex_test::modeOf(root_ / "m/ps_a.go"), 0644u & ~vantrex_test::currentUmask());
}

TEST_F(CleanupTest, RenamePatternComesFromTheSetOrTheFilter) {
  struct Case {
    const char* name;
    std::string filter;
    Strings selected;
    Strings want;
  };
  const Strings files = {"PS_A.gen.go", "ps_a.gen.go", "ps_b.gen.go", "psxa.gen.go",
                         "xps_a.gen.go"};
  const Strings both = {"PS_A.gen.go", "ps_a.go", "ps_b.go", "psxa.gen.go", "xps_a.gen.go"};
  const Case cases[] = {
      {"filter", "ps_.*", {}, both},
      {"filter with own anchors", "^ps_.*$", {}, files},
      {"alternation stays inside the group", "ps_a|ps_b", {}, both},
      {"case sensitive set", ".*", {"PS_B"}, files},
      {"set names are patterns",
       ".*",
       {"ps.a"},
       {"PS_A.gen.go", "ps_a.go", "ps_b.gen.go", "psxa.go", "xps_a.gen.go"}},
      {"set wins over filter",
       "ps_.*",
       {"ps_b"},
       {"PS_A.gen.go", "ps_a.gen.go", "ps_b.go", "psxa.gen.go", "xps_a.gen.go"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "m");
    for (const std::string& file : files) writeText(root_ / "m" / file, kModel);
    testing::internal::CaptureStdout();
    auto done = cleanupGeneratedFiles(L(configFor("m", c.filter, c.selected)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(done.has_value()) << done.error().message();
    EXPECT_EQ(namesIn(root_ / "m"), c.want);
  }
}

TEST_F(CleanupTest, ReplacedModelKeepsItsMode) {
  writeText(root_ / "m/ps_a.go", "old");
  fs::permissions(root_ / "m/ps_a.go", fs::perms(0600));
  writeText(root_ / "m/ps_a.gen.go", kModel);
  auto done = cleanupGeneratedFiles(L(configFor("m", "ps_a")));
  ASSERT_TRUE(done.has_value()) << done.error().message();
  EXPECT_EQ(readText(root_ / "m/ps_a.go"), kCleanModel);
  EXPECT_EQ(vantrex_test::modeOf(root_ / "m/ps_a.go"), 0600u);
  EXPECT_FALSE(fs::exists(root_ / "m/ps_a.gen.go"));
}

TEST_F(CleanupTest, CleanupFailures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    GenConfig cfg;
    std::string want;
  };
  const Case cases[] = {
      {"filter does not compile", [] {}, configFor("m", "("),
       "error parsing regexp: missing closing ): `^(()\\.gen\\.go$`"},
      {"matched directory", [&] { fs::create_directories(root_ / "m/ps_a.gen.go"); },
       configFor("m", "ps_a"), "read " + at("m/ps_a.gen.go") + ": is a directory"},
      {"target is a directory",
       [&] {
         writeText(root_ / "m/ps_a.gen.go", kModel);
         fs::create_directories(root_ / "m/ps_a.go");
       },
       configFor("m", "ps_a"), "open " + at("m/ps_a.go") + ": is a directory"},
      {"missing dir", [] {}, configFor("gone"),
       "open " + at("gone") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "m");
    fs::create_directories(root_ / "m");
    c.prepare();
    auto done = cleanupGeneratedFiles(L(c.cfg));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().message(), c.want);
  }
}

// Without write access to the directory nothing may change: the old model stays whole and
// the fresh file stays where the generator put it.
TEST_F(CleanupTest, FailedRewriteLeavesBothFilesAsTheyWere) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root to run the step as nobody";
  writeText(root_ / "m/ps_a.go", "old model\n");
  fs::permissions(root_ / "m/ps_a.go", fs::perms(0666));
  writeText(root_ / "m/ps_a.gen.go", kModel);
  const std::string got = asNobody([&] {
    auto done = cleanupGeneratedFiles(L(configFor("m", "ps_a")));
    return done ? std::string("ok") : done.error().message();
  });
  EXPECT_EQ(got, "open " + at("m/ps_a.go") + ": permission denied");
  EXPECT_EQ(readText(root_ / "m/ps_a.go"), "old model\n");
  EXPECT_EQ(readText(root_ / "m/ps_a.gen.go"), kModel);
  EXPECT_EQ(namesIn(root_ / "m"), (Strings{"ps_a.gen.go", "ps_a.go"}));
}

TEST_F(CleanupTest, UnremovableLeftoverIsReported) {
  if (!canDropPrivileges()) GTEST_SKIP() << "needs root to run the step as nobody";
  writeText(root_ / "m/do.go", "x");
  const std::string got = asNobody([&] {
    auto done = cleanupGeneratedFiles(L(configFor("m")));
    return done ? std::string("ok") : done.error().message();
  });
  const std::string path = at("m/do.go");
  EXPECT_EQ(got, "failed to remove " + path + ": remove " + path + ": permission denied");
}

}  // namespace
}  // namespace vantrex
