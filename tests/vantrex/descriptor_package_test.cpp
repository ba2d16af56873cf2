// The descriptor package check: which package the blocks import, and every way it can lack
// what they use, each refused with what is missing and the ways out.
#include "vantrex/descriptor_package.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/quote.hpp"
#include "tests/vantrex/layout_fixture.hpp"
#include "tests/vantrex/post_fixture.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

using vantrex_test::ScratchDirTest;
using vantrex_test::writeText;

// Go source of a package that meets the check. Bad packages below are made from it by replacing a
// phrase, so the package clause, the receiver (f Field) and the signature of Set have to stay word
// for word as the cases spell them.
constexpr const char* kSupport =
    "package vantrex\n\ntype Field struct {\n\ttable  string\n\tcolumn string\n}\n\n"
    "func (f Field) Set(table, column string) Field {\n\tf.table = table\n\tf.column = column\n"
    "\treturn f\n}\n";

constexpr const char* kWaysOut =
    "; the column-descriptor blocks need its struct type Field with the method "
    "Set(table, column string) Field: add the support file there (vantrex's field.go; vantrex "
    "-init writes one into the module), or "
    "name another package in vantrex.toml ([descriptors] package = \"...\"; enabled = false "
    "writes no blocks)";

// Works on its own copy, so kSupport stays as it is, and replaces just the first occurrence. The
// phrase must be present: find would otherwise return npos and replace would throw
// std::out_of_range.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

class DescriptorPackageTest : public ScratchDirTest {
 protected:
  // Empties the module, which stays the working directory.
  void clear() const {
    // Removes the children of root_, go.mod included, but not root_ itself.
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::filesystem::remove_all(entry.path());
    }
  }
  // The package is set after the merge, so an empty argument reaches the check as an empty string.
  // The check then takes the module root, as the cases with an empty package expect.
  GenConfig cfg(const std::string& package = "") const {
    GenConfig c = MergeConfig({});
    c.DescriptorPackage = package;
    return c;
  }
};

TEST_F(DescriptorPackageTest, AcceptsSupportPackagesAndNamesTheirPackage) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string package;  // as the project file names it
    DescriptorPackage want;
  };
  const std::string root = root_.string();
  const std::string blog = renamed(kSupport, "package vantrex", "package blog");
  const Case cases[] = {
      {"this repository's layout", {{"field.go", kSupport}}, "", {"acme/blog", "vantrex", root}},
      {"a root package of another name",
       {{"field.go", blog}, {"blog.go", "package blog\n"}},
       "",
       {"acme/blog", "blog", root}},
      {"tests and ignored files do not count",
       {{"field.go", kSupport}, {"x_test.go", "package main\n"}, {"_old.go", "package old\n"}},
       "",
       {"acme/blog", "vantrex", root}},
      {"a root main.go beside another descriptor package",
       {{"main.go", "package main\n\nfunc main() {}\n"},
        {"internal/cols/field.go", renamed(kSupport, "package vantrex", "package cols")}},
       "acme/blog/internal/cols",
       {"acme/blog/internal/cols", "cols", root + "/internal/cols"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
    for (const auto& [name, text] : c.files) writeText(root_ / name, text);
    auto got = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg(c.package)));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->ImportPath, c.want.ImportPath);
    EXPECT_EQ((*got)->Name, c.want.Name);
    EXPECT_EQ((*got)->Dir, c.want.Dir);
  }
}

TEST_F(DescriptorPackageTest, RefusesWhatCannotCompileAndSaysWhy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string package;
    std::string want;  // after the package's "descriptor package "acme/blog" (<root>)"
  };
  const Case cases[] = {
      {"no Go files", {}, "", " has no Go files" + std::string(kWaysOut)},
      {"no Field",
       {{"blog.go", "package blog\n\ntype Post struct{}\n"}},
       "",
       " declares no type Field" + std::string(kWaysOut)},
      {"a root main.go beside the support file",
       {{"field.go", kSupport}, {"main.go", "package main\n\nfunc main() {}\n"}},
       "",
       " holds the packages main (main.go) and vantrex (field.go), which the go command refuses "
       "to build together" +
           std::string(kWaysOut)},
      {"only a program",
       {{"main.go", "package main\n\nfunc main() {}\n"}},
       "",
       " is package main, a program, which cannot be imported" + std::string(kWaysOut)},
      {"Field is no struct",
       {{"field.go", "package blog\n\ntype Field string\n"}},
       "",
       " declares Field as string, not as a struct type" + std::string(kWaysOut)},
      {"no Set",
       {{"field.go", "package blog\n\ntype Field struct{}\n"}},
       "",
       " declares no method Set on Field" + std::string(kWaysOut)},
      {"Set on the pointer",
       {{"field.go", renamed(kSupport, "func (f Field)", "func (f *Field)")}},
       "",
       " declares Set on *Field only, but the blocks call it on a Field value, which needs the "
       "receiver Field" +
           std::string(kWaysOut)},
      {"Set of another signature",
       {{"field.go",
         renamed(kSupport, "Set(table, column string) Field", "Set(table string) *Field")}},
       "",
       " declares Field.Set(string) (*Field), but the blocks call it as Set(table, column "
       "string) Field" +
           std::string(kWaysOut)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
    for (const auto& [name, text] : c.files) writeText(root_ / name, text);
    auto got = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg(c.package)));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(),
              "descriptor package \"acme/blog\" (" + root_.string() + ")" + c.want);
  }
}

TEST_F(DescriptorPackageTest, ANamedPackageMustLieInsideTheModule) {
  writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
  struct Case {
    const char* package;
    std::string want;
  };
  const Case cases[] = {
      {"acme/blog/../etc", "descriptor package \"acme/blog/../etc\" is not a clean import path"},
      {"acme/blog/app/model/dbmodel",
       "descriptor package \"acme/blog/app/model/dbmodel\" (" + root_.string() +
           "/app/model/dbmodel) is the model package itself, which cannot import itself" +
           kWaysOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    auto got = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg(c.package)));
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.want);
  }
}

// A package outside the module that the go command cannot find in its build list is refused
// with the go command's reason between the ways out; nothing is downloaded for it.
TEST_F(DescriptorPackageTest, APackageOutsideTheBuildListIsRefused) {
  writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
  auto got = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg("example.com/other")));
  ASSERT_FALSE(got.has_value());
  const std::string& message = got.error().message();
  EXPECT_TRUE(
      message.starts_with("descriptor package \"example.com/other\" is not a package of "
                          "the module \"acme/blog\" (" +
                          root_.string() + "/go.mod) or of its build list ("))
      << message;
  EXPECT_NE(message.find("example.com/other"), std::string::npos);
  EXPECT_TRUE(message.ends_with(
      "): name a package of this module in vantrex.toml ([descriptors] package), require its "
      "module (with a replace to its directory, or in a go.work workspace), or add the support "
      "file to the module root"))
      << message;
  // What the project file names reaches the go command as one argument, never as a flag.
  for (const char* odd : {"-toolexec=x", "a/.../b", "a b", "a\nb"}) {
    SCOPED_TRACE(odd);
    auto refused = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg(odd)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(),
              "descriptor package " + base::GoQuote(odd) + " is not a clean import path");
  }
}

TEST_F(DescriptorPackageTest, WithoutGoModTheDescriptorStepReportsItAsBefore) {
  if (vantrex_test::goModAbove(root_)) GTEST_SKIP() << "a go.mod above the temp dir";
  auto got = CheckDescriptorPackage(vantrex_test::LayoutOf(cfg()));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_FALSE(got->has_value());
}

// The arguments are the import path and the package's declared name. An empty name gets no alias,
// while blog gets one because the blocks refer to the package as vantrex.
TEST(DescriptorImportSpec, AliasesOnlyAnotherName) {
  EXPECT_EQ(DescriptorImportSpec("vantrex", "vantrex"), "\"vantrex\"");
  EXPECT_EQ(DescriptorImportSpec("vantrex", ""), "\"vantrex\"");
  EXPECT_EQ(DescriptorImportSpec("acme/blog", "blog"), "vantrex \"acme/blog\"");
}

}  // namespace
}  // namespace vantrex

namespace vantrex {
namespace {

// The blocks compile unchanged whatever the package declares: another name comes in under the
// alias vantrex, and an import of the package under that alias already counts.
TEST_F(DescriptorPackageTest, ExtendedFilesImportThePackageAsVantrex) {
  writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
  const std::string model =
      "package dbmodel\n\nimport (\n\t\"time\"\n)\n\nconst TableNameNote = \"note\"\n\n"
      "type Note struct {\n\tAt time.Time `gorm:\"column:at\" json:\"at\"`\n}\n\n"
      "func (*Note) TableName() string {\n\treturn TableNameNote\n}\n";
  struct Case {
    const char* name;
    std::string descriptor_name;
    std::string text;
    std::string want_import;
  };
  const Case cases[] = {
      {"root package vantrex", "vantrex", model, "import (\n\t\"acme/blog\"\n\t\"time\"\n)"},
      {"root package blog", "blog", model, "import (\n\tvantrex \"acme/blog\"\n\t\"time\"\n)"},
      {"already imported under the alias", "blog",
       renamed(model, "\t\"time\"", "\tvantrex \"acme/blog\"\n\t\"time\""),
       "import (\n\tvantrex \"acme/blog\"\n\t\"time\"\n)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GenConfig config = cfg();
    config.DescriptorPackage = "acme/blog";
    RunLayout layout = vantrex_test::LayoutOf(config);
    layout.DescriptorName = c.descriptor_name;
    auto step = PrepareColsStep(config, layout);
    ASSERT_TRUE(step.has_value()) << step.error().message();
    std::string text = c.text;
    const ColsEdit edit = ExtendModelText(*step, "note.go", text);
    EXPECT_TRUE(edit.extended) << edit.warning;
    EXPECT_NE(text.find(c.want_import), std::string::npos) << text;
    EXPECT_NE(text.find("\tAt: vantrex.Field{}.Set((&Note{}).TableName(), \"at\"),\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vantrex

namespace vantrex {
namespace {

// gofmt = true needs the toolchain's gofmt: without a go command the step fails before it
// visits any file, instead of leaving files unformatted.
TEST_F(DescriptorPackageTest, FormattingWithoutTheToolchainFailsTheStep) {
  writeText(root_ / "go.mod", "module acme/blog\n\ngo 1.22\n");
  GenConfig config = cfg();
  config.Gofmt = true;
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (root_ / "no-bin").c_str(), 1);
  auto step = PrepareColsStep(config, vantrex_test::LayoutOf(config));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(step.has_value());
  EXPECT_EQ(step.error().message(),
            "cannot find gofmt: err: go command required, not found: exec: \"go\": executable "
            "file not found in $PATH: stderr: ");
}

}  // namespace
}  // namespace vantrex
