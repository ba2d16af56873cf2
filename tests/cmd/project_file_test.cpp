// The project file's parser: every key to its setting, and each mistake to its exact
// file:line:col error.
#include "cmd/vantrex/project_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "base/fs.hpp"
#include "cmd/vantrex/project_paths.hpp"
#include "vantrex/run_layout.hpp"
#include "vantrex/support_init.hpp"

namespace cli {
namespace {

TEST(ParseProjectFile, EveryKeyReachesItsSetting) {
  auto file = ParseProjectFile(R"toml(
out = "./internal/model/dbmodel"
pkg = "dbmodel"
filter = "(ps_|b2b_).*"
[types]
"DECIMAL" = "github.com/shopspring/decimal.Decimal"
"bigint unsigned" = "uint64"
[columns]
"orders.total" = "*github.com/shopspring/decimal.Decimal"
[fields]
integers = "exact"
nullable = "sql"
json = "snake"
enums = "types"
[relations]
belongs_to = true
has_many = false
has_one = true
[descriptors]
package = "github.com/acme/blog/internal/vantrex"
enabled = false
[format]
gofmt = true
)toml",
                               "v.toml");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  EXPECT_EQ(file->out, "./internal/model/dbmodel");
  EXPECT_EQ(file->pkg, "dbmodel");
  EXPECT_EQ(file->filter, "(ps_|b2b_).*");
  tabulen::FieldOptions want;
  want.Types["decimal"] = {"decimal.Decimal", "github.com/shopspring/decimal"};
  want.Types["bigint unsigned"] = {"uint64", ""};
  want.Columns["orders.total"] = {"*decimal.Decimal", "github.com/shopspring/decimal"};
  want.Integers = tabulen::IntegerStyle::Exact;
  want.Nullable = tabulen::NullableStyle::Sql;
  want.Json = tabulen::JsonStyle::Snake;
  want.Enums = tabulen::EnumStyle::Types;
  want.Relations.BelongsTo = true;
  want.Relations.HasOne = true;
  EXPECT_EQ(file->fields, want);
  EXPECT_EQ(file->out_at.line, 2u);
  EXPECT_EQ(file->out_at.column, 7u);
  EXPECT_EQ(file->pkg_at.line, 3u);
  EXPECT_EQ(file->pkg_at.column, 7u);
  EXPECT_EQ(file->column_lines, (std::map<std::string, std::size_t>{{"orders.total", 9}}));
  EXPECT_EQ(file->descriptor_package, "github.com/acme/blog/internal/vantrex");
  EXPECT_FALSE(file->descriptors);
  EXPECT_TRUE(file->gofmt);

  auto empty = ParseProjectFile("# nothing set\n", "v.toml");
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->out || empty->pkg || empty->filter || empty->descriptor_package);
  EXPECT_EQ(empty->fields, tabulen::FieldOptions{});
  EXPECT_TRUE(empty->descriptors);
  EXPECT_FALSE(empty->gofmt);
}

// Versioned paths, the explicit form, and packages of one name under aliases of their own.
TEST(ParseProjectFile, OverridesOfEveryImportForm) {
  auto file = ParseProjectFile(R"toml(
[types]
"varchar" = "github.com/guregu/null/v5.String"
"text" = "gopkg.in/guregu/null.v4.String"
"json" = { import = "github.com/goccy/go-json", package = "json", type = "RawMessage" }
[columns]
"t.a" = { import = "github.com/guregu/null/v5", type = "Int", pointer = true }
"t.b" = "example.com/gorm.T"
)toml",
                               "v.toml");
  ASSERT_TRUE(file.has_value()) << file.error().message();
  tabulen::FieldOptions want;
  want.Types["varchar"] = {"null.String", "github.com/guregu/null/v5", ""};
  want.Types["text"] = {"null2.String", "gopkg.in/guregu/null.v4", "null2"};
  want.Types["json"] = {"json2.RawMessage", "github.com/goccy/go-json", "json2"};
  want.Columns["t.a"] = {"*null.Int", "github.com/guregu/null/v5", ""};
  want.Columns["t.b"] = {"gorm2.T", "example.com/gorm", "gorm2"};
  EXPECT_EQ(file->fields, want);
}

TEST(ParseProjectFile, EachMistakeNamesItsPlace) {
  struct Case {
    const char* name;
    const char* toml;
    const char* want;
  };
  const Case cases[] = {
      {"empty out", "out = \"\"\n", "v.toml:1:7: out must not be empty"},
      {"a package that leaves the working directory", "pkg = \"../models\"\n",
       "v.toml:1:7: pkg \"../models\": it leaves the working directory: a Go package path is "
       "relative and has no \"..\" element"},
      {"a table where a text goes", "[pkg]\n", "v.toml:1:1: pkg must be a string"},
      {"a text where a table goes", "types = \"x\"\n", "v.toml:1:9: types must be a table"},
      {"an override that is no string", "[types]\ndecimal = 1\n",
       "v.toml:2:11: [types] decimal must be a string"},
      {"two keys of one type", "[types]\ndecimal = \"uint64\"\nDecimal = \"int64\"\n",
       "v.toml:3:1: [types] key \"decimal\" is given twice (keys are compared in lower case)"},
      {"a column without its table", "[columns]\ntotal = \"uint64\"\n",
       "v.toml:2:1: [columns] key \"total\" must name a column as table.column"},
      {"an unknown key in the explicit form",
       "[columns]\n\"t.a\" = { import = \"example.com/x\", typ = \"T\" }\n",
       "v.toml:2:37: unknown key \"typ\" in the type of \"t.a\" (import, package, type, "
       "pointer)"},
      {"the explicit form without a type", "[columns]\n\"t.a\" = { import = \"example.com/x\" }\n",
       "v.toml:2:9: the type of \"t.a\" names no type: add type = \"Name\""},
      {"the explicit form with a package of no name",
       "[types]\njson = { import = \"github.com/goccy/go-json\", type = \"RawMessage\" }\n",
       "v.toml:2:8: the import path github.com/goccy/go-json does not imply its package name: give "
       "it as package"},
      {"pointer as text",
       "[types]\njson = { import = \"example.com/x\", type = \"T\", pointer = \"yes\" }\n",
       "v.toml:2:58: [types] pointer must be true or false"},
      {"unknown key in [descriptors]", "[descriptors]\npath = \"x\"\n",
       "v.toml:2:1: unknown key \"path\" in [descriptors]"},
      {"unknown key in [format]", "[format]\ngoimports = true\n",
       "v.toml:2:1: unknown key \"goimports\" in [format]"},
      {"a descriptor package that is no import path", "[descriptors]\npackage = \"../x\"\n",
       "v.toml:2:11: [descriptors] package \"../x\" is not a Go import path that ends in a "
       "package name"},
      {"enabled as text", "[descriptors]\nenabled = \"no\"\n",
       "v.toml:2:11: [descriptors] enabled must be true or false"},
      {"integers outside the list", "[fields]\nintegers = \"sized\"\n",
       "v.toml:2:12: [fields] integers must be \"default\" or \"exact\""},
      {"enums outside the list", "[fields]\nenums = \"native\"\n",
       "v.toml:2:9: [fields] enums must be \"strings\" or \"types\""},
      {"unknown key in [relations]", "[relations]\nmany_to_many = true\n",
       "v.toml:2:1: unknown key \"many_to_many\" in [relations]"},
      {"a relation switch as text", "[relations]\nhas_many = \"yes\"\n",
       "v.toml:2:12: [relations] has_many must be true or false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = ParseProjectFile(c.toml, "v.toml");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().message(), c.want);
  }
}

// The file's out and pkg start from its directory, here two levels above the working directory
// (go generate in a package directory); options keep the working directory. A pair that names
// two directories is refused when the file gives one of the two, with the pairs that work.
TEST(ProjectPaths, TheFilesPathsStartFromItsDirectory) {
  char tmpl[] = "/tmp/vx_paths.XXXXXX";  // a last element that is no package name
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  char* real = ::realpath(tmpl, nullptr);
  const std::string root = real;
  std::free(real);
  std::filesystem::create_directories(root + "/internal/pkg");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(root + "/internal/pkg");

  struct Case {
    const char* name;
    std::optional<std::string> out;  // in the file
    std::optional<std::string> pkg;
    From out_from;
    From pkg_from;
    std::string flag_out = "./app/model/dbmodel";  // the option's value or its default
    std::string flag_pkg = "dbmodel";
    std::string want_out = "";  // the run's settings after the rewrite
    std::string want_pkg = "";
    std::string want_error = "";  // after "v.toml:"
  };
  const std::string ways = " name two directories, ";
  const Case cases[] = {
      {"out from the file", "./internal/model/dbmodel", std::nullopt, From::File, From::Default,
       "./app/model/dbmodel", "dbmodel", "../model/dbmodel", "dbmodel"},
      {"an absolute out", root + "/m/dbmodel", std::nullopt, From::File, From::Default,
       "./app/model/dbmodel", "dbmodel", "../../m/dbmodel", "dbmodel"},
      {"a package path from the file and out from the option", std::nullopt, "internal/dbm",
       From::Flag, From::File, "../dbm", "dbmodel", "../dbm", "dbm"},
      {"out that is not the package's directory", "./internal/models", std::nullopt, From::File,
       From::Default, "./app/model/dbmodel", "dbmodel", "", "",
       "1:7: out \"./internal/models\" and pkg \"dbmodel\" (the default)" + ways +
           "./internal/dbmodel for the package and ./internal/models for out, so the models "
           "would keep their .gen.go names and get no descriptor blocks: the last element of out "
           "must be the package name; write out = \"./internal/dbmodel\" with pkg = "
           "\"dbmodel\", or out = \"./internal/models\" with pkg = \"models\""},
      {"a package of the file against the option's out", std::nullopt, "dbm", From::Flag,
       From::File, "./x/models", "dbmodel", "", "",
       "2:7: -out \"./x/models\" and pkg \"dbm\"" + ways +
           "./internal/pkg/x/dbm for the package and ./internal/pkg/x/models for out, so the "
           "models would keep their .gen.go names and get no descriptor blocks: the last element "
           "of out must be the package name; write out = \"./internal/pkg/x/dbm\" with pkg = "
           "\"dbm\", or out = \"./internal/pkg/x/models\" with pkg = \"models\""},
      {"a package path of the file against the default out", std::nullopt, "internal/dbm",
       From::Default, From::File, "./app/model/dbmodel", "dbmodel", "", "",
       "2:7: out \"./app/model/dbmodel\" (the default) and pkg \"internal/dbm\"" + ways +
           "./internal/dbm for the package and ./internal/pkg/app/model/dbmodel for out, so the "
           "models would keep their .gen.go names and get no descriptor blocks: the last element "
           "of out must be the package name; write out = \"./internal/dbm\" with pkg = "
           "\"dbm\", or out = \"./internal/pkg/app/model/dbmodel\" with pkg = \"dbmodel\""},
      {"the file's directory itself, whose name is no package name", ".", "dbmodel", From::File,
       From::File, "", "", "", "",
       "1:7: out \".\" and pkg \"dbmodel\"" + ways +
           "../dbmodel for the package and . for "
           "out, so the models would keep their .gen.go names and get no descriptor blocks: the "
           "last element of out must be the package name; write out = \"../dbmodel\" with pkg = "
           "\"dbmodel\""},
      // Options alone keep what they always did, even a pair that names two directories.
      {"options alone", std::nullopt, std::nullopt, From::Flag, From::Flag, "./x/models", "dbmodel",
       "./x/models", "dbmodel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProjectFile file;
    file.path = "v.toml";
    file.dir = root;
    file.out = c.out;
    file.pkg = c.pkg;
    file.out_at = {1, 7};
    file.pkg_at = {2, 7};
    vantrex::GenConfig cfg{c.out_from == From::File ? *c.out : c.flag_out,
                           c.pkg_from == From::File ? *c.pkg : c.flag_pkg,
                           "",
                           {}};
    auto paths = ResolveProjectPaths(file, c.out_from, c.pkg_from, cfg);
    ASSERT_TRUE(paths.has_value());
    auto layout = vantrex::ResolveLayout(vantrex::MergeConfig(cfg));
    ASSERT_TRUE(layout.has_value());
    const base::Status checked = CheckProjectPaths(file, *paths, *layout);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), "v.toml:" + c.want_error);
      continue;
    }
    EXPECT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(cfg.OutputDir, c.want_out);
    EXPECT_EQ(cfg.PkgName, c.want_pkg);
  }
  std::filesystem::current_path(old_cwd);
  std::filesystem::remove_all(root);
}

// Every key that -init's starter file suggests, uncommented, is a key the parser takes: a
// newcomer who removes the "# " in front of a line gets that setting, not an unknown key.
TEST(ParseProjectFile, EveryKeyOfTheStarterFileParses) {
  static const std::regex commented(R"(^# ((?:"[^"]*"|[a-z_]+) = .*)$)", std::regex::multiline);
  for (const std::string package : {"", "example.com/tool/vantrex"}) {
    const std::string starter = vantrex::StarterProjectFile(package);
    const std::string live = std::regex_replace(starter, commented, "$1");
    ASSERT_NE(live, starter);
    auto file = ParseProjectFile(live, "v.toml");
    ASSERT_TRUE(file.has_value()) << file.error().message() << "\n" << live;
    EXPECT_TRUE(file->out && file->pkg && file->filter && file->schema) << live;
    EXPECT_EQ(file->descriptor_package,
              package.empty() ? "example.com/you/app/internal/vantrex" : package);
    EXPECT_EQ(file->fields.Enums, tabulen::EnumStyle::Types);
    EXPECT_TRUE(file->fields.Relations.BelongsTo && file->fields.Relations.HasMany &&
                file->fields.Relations.HasOne);
    EXPECT_TRUE(file->gofmt);
  }
}

}  // namespace
}  // namespace cli
