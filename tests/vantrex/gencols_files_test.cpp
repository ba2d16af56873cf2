// generateCols over model directories in a scratch Go module; the finished files are checked
// with go vet against real GORM.
#include <gtest/gtest.h>

#include "tests/vantrex/gencols_fixture.hpp"
#include "vantrex/cleanup.hpp"

namespace vantrex {
namespace {

using namespace cols_fixture;  // NOLINT: the fixture's model texts and helpers
using vantrex_test::namesIn;

// The directory mixes models to extend with entries to pass over: a model without tags, a file
// that is no Go, another file type and a directory whose name ends in .go.
TEST_F(GenerateColsTest, ExtendsEveryMatchingModelOnceAndTheModuleBuilds) {
  writeText(model("ps_a.go"), timeModel());
  writeText(model("ps_b.go"), plainModel("PsB"));
  writeText(model("ps_c.go"), plainModel("PsC", "dbmodel", "import \"vantrex\"\n\n"));
  writeText(model("ps_d.go"), kUntagged);
  writeText(model("ps_f.go"), kNamedLikeTheModule);
  writeText(model("notes.go"), "these are notes, not Go\n");
  writeText(model("README.md"), "not a model\n");
  fs::create_directories(model("ps_e.go"));
  // An unusual mode, to show below that the rewrite keeps it.
  fs::permissions(model("ps_a.go"), fs::perms(0640));

  const RunOutput first = run(configFor());
  ASSERT_TRUE(first.status.has_value()) << first.status.error().message();
  EXPECT_EQ(first.out, "Cols: ps_a.go\nCols: ps_b.go\nCols: ps_c.go\nCols: ps_f.go\n");
  // Compared as far as the line number, so the parser's own wording is not pinned.
  const std::string warning =
      "warning: skipping cols for notes.go: " + model("notes.go").string() + ":1:";
  EXPECT_EQ(first.err.substr(0, warning.size()), warning) << first.err;
  // One line break means one warning: the untagged model and the directory are passed over without
  // a word.
  EXPECT_EQ(std::count(first.err.begin(), first.err.end(), '\n'), 1) << first.err;

  std::string want_a = timeModel();
  // 17 is the length of the searched text, line breaks and tab included.
  want_a.replace(want_a.find("import (\n\t\"time\"\n"), 17, kTimeBlockImport);
  EXPECT_EQ(readText(model("ps_a.go")), want_a + kTimeBlock);
  EXPECT_EQ(vantrex_test::modeOf(model("ps_a.go")), 0640u);
  EXPECT_EQ(readText(model("ps_b.go")),
            withImportAfterClause(plainModel("PsB"), "dbmodel", "\"vantrex\"") + plainBlock("PsB"));
  EXPECT_EQ(readText(model("ps_c.go")),
            plainModel("PsC", "dbmodel", "import \"vantrex\"\n\n") + plainBlock("PsC"));
  EXPECT_EQ(readText(model("ps_d.go")), kUntagged);
  EXPECT_EQ(readText(model("ps_f.go")), kNamedLikeTheModuleCols);

  // A second run finds every block in place and changes nothing.
  const std::string before = readText(model("ps_a.go")) + readText(model("ps_b.go"));
  const RunOutput second = run(configFor());
  ASSERT_TRUE(second.status.has_value()) << second.status.error().message();
  EXPECT_EQ(second.out, "");
  // The unreadable notes.go is warned about again, as nothing marks it as seen.
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(readText(model("ps_a.go")) + readText(model("ps_b.go")), before);

  // go vet would stop at this file, which does not parse.
  fs::remove(model("notes.go"));
  goVetModule();
}

// The pattern is applied to the file name without .go, so ps_a.gen.go is tested as ps_a.gen.
TEST_F(GenerateColsTest, PatternSelectsByBaseName) {
  struct Case {
    const char* name;
    std::string filter;
    Strings selected;
    Strings extended;
  };
  // Selected names win over the filter: with ".*" and the set ps_a, just ps_a.go is extended.
  // "ps_ab|a" becomes ^ps_ab|a$, so ps_ab matches by its start and ps_a by its end, while ps_a.gen
  // does neither.
  const Case cases[] = {
      {"set is anchored", ".*", {"ps_a"}, {"ps_a.go"}},
      {"set alternatives", ".*", {"ps_ab", "ps_a.gen"}, {"ps_a.gen.go", "ps_ab.go"}},
      {"filter", "ps_a.*", {}, {"ps_a.gen.go", "ps_a.go", "ps_ab.go"}},
      {"case sensitive", "PS_A", {}, {}},
      {"top-level alternation anchors only the ends", "ps_ab|a", {}, {"ps_a.go", "ps_ab.go"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Models extended by an earlier case already have their block and would not be reported again.
    fs::remove_all(root_ / "app");
    for (const char* file : {"ps_a.go", "ps_ab.go", "ps_a.gen.go"}) {
      // The name lengths 7, 8 and 11 give the types M7, M8 and M11, so the three files of one
      // package do not clash.
      writeText(model(file), plainModel("M" + std::to_string(std::strlen(file))));
    }
    const RunOutput got = run(configFor(c.filter, c.selected));
    ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
    std::string want_out;
    for (const std::string& file : c.extended) want_out += "Cols: " + file + "\n";
    EXPECT_EQ(got.out, want_out);
    EXPECT_EQ(got.err, "");
  }
}

// The three steps of a run around the generator, on the files it would leave: the rename
// and the descriptor patterns decide together which models end up finished.
TEST_F(GenerateColsTest, PostProcessingRoadAroundTheGenerator) {
  struct Case {
    const char* name;
    std::string filter;
    Strings names_after;
    std::string cols_out;
  };
  const Case cases[] = {
      {"filter", "ps_.*", {"PS_X.gen.go", "ps_a.go", "ps_b.go"}, "Cols: ps_a.go\nCols: ps_b.go\n"},
      // Its own anchors keep the ".gen.go" names, yet the descriptor pattern still matches.
      {"filter with own anchors",
       "^ps_.*$",
       {"PS_X.gen.go", "ps_a.gen.go", "ps_b.gen.go"},
       "Cols: ps_a.gen.go\nCols: ps_b.gen.go\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "app");
    writeText(model("stale.go"), "package dbmodel\n");
    const GenConfig cfg = configFor(c.filter);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(cleanOutputDir(vantrex_test::LayoutOf(cfg)).has_value());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Removed: " + model("stale.go").string() + "\n");
    writeText(model("ps_a.gen.go"), plainModel("PsA"));
    writeText(model("ps_b.gen.go"), timeModel());
    writeText(model("PS_X.gen.go"), plainModel("PSX"));
    ASSERT_TRUE(cleanupGeneratedFiles(vantrex_test::LayoutOf(cfg)).has_value());
    const RunOutput got = run(cfg);
    ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
    EXPECT_EQ(got.out, c.cols_out);
    EXPECT_EQ(vantrex_test::namesIn(model("").parent_path()), c.names_after);
  }
}

TEST_F(GenerateColsTest, ImportGoesAfterThePackageClauseOfTheModelPackage) {
  struct Case {
    const char* name;
    std::string pkg_option;
    std::string clause;
    bool inserted;
  };
  // The package name is the last element of the option, with a trailing slash ignored, and a blank
  // option means "model". If the clause names another package, no import goes in but the block is
  // still added.
  const Case cases[] = {
      {"plain name", "models", "models", true},
      {"path", "internal/models", "models", true},
      {"trailing slash", "internal/models/", "models", true},
      {"blank option", " \t", "model", true},
      {"other package clause left alone", "other", "dbmodel", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(model("ps_b.go"), plainModel("PsB", c.clause));
    const RunOutput got = run(configFor(".*", {}, c.pkg_option));
    ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
    const std::string plain = plainModel("PsB", c.clause);
    EXPECT_EQ(readText(model("ps_b.go")),
              (c.inserted ? withImportAfterClause(plain, c.clause, "\"vantrex\"") : plain) +
                  plainBlock("PsB"));
  }
}

// Comments and tags carry table and column comments from the database: an "import (" in
// them is no import declaration and must not receive the module's import.
TEST_F(GenerateColsTest, ImportTextInACommentIsNoImportBlock) {
  // Puts the text "import (" into the model's comment; 21 is the length of the phrase it replaces.
  auto commented = [](std::string text) {
    text.replace(text.find("mapped from table <t>"), 21, "see import (x)");
    return text;
  };
  struct Case {
    const char* name;
    std::string imports;
  };
  // Neither case has a parenthesised import block, so the import belongs after the package clause,
  // also when a single-line import is there.
  const Case cases[] = {
      {"no import declaration", ""},
      {"single-line import", "import \"time\"\n\nvar _ time.Time\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = commented(plainModel("PsB", "dbmodel", c.imports));
    writeText(model("ps_b.go"), text);
    const RunOutput got = run(configFor());
    ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
    EXPECT_EQ(got.out, "Cols: ps_b.go\n");
    EXPECT_EQ(readText(model("ps_b.go")),
              withImportAfterClause(text, "dbmodel", "\"vantrex\"") + plainBlock("PsB"));
  }
  // Both cases write the same file, so go vet sees the second one.
  goVetModule();
}

TEST_F(GenerateColsTest, ImportsTheRootOfTheEnclosingModule) {
  // The comment line, the double space and the trailing space check that the module path is read
  // without them.
  writeText(root_ / "go.mod", "// shop\nmodule  example.com/shop/v2 \n");
  // The model lies two directories below go.mod, yet the import has to be the module path itself
  // and not example.com/shop/v2/a/b.
  writeText(root_ / "a/b/ps_a.go", timeModel("b"));
  const RunOutput got = run(configFor(".*", {}, "b", "a/b"));
  ASSERT_TRUE(got.status.has_value()) << got.status.error().message();
  EXPECT_EQ(got.out, "Cols: ps_a.go\n");
  const std::string text = readText(root_ / "a/b/ps_a.go");
  EXPECT_NE(text.find("import (\n\t\"example.com/shop/v2\"\n\t\"time\"\n"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace vantrex
