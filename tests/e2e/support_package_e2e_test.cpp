// The support package wherever the build has it, through the built binary against MariaDB:
// -init into fresh modules (with and without a program at the root) followed by a real run
// and go vet against the real GORM; -init refusing to write over anything; and the package
// in another module of the build list, by a go.work workspace and by require + replace.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_util.hpp"
#include "tree_dump.hpp"

namespace {

constexpr const char* kDb = "vx_support_e2e";

constexpr const char* kSchema = R"sql(
DROP DATABASE IF EXISTS vx_support_e2e;
CREATE DATABASE vx_support_e2e CHARACTER SET utf8mb4;
USE vx_support_e2e;
CREATE TABLE orders (id bigint NOT NULL AUTO_INCREMENT, `key` varchar(20) NOT NULL,
  placed_at datetime NULL, PRIMARY KEY (id));
)sql";

constexpr const char* kStartLine =
    "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n";

std::string fieldGo() { return e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/field.go"); }

// Whether a go.mod lies at or above dir's parent (the machine's own, which -init would use).
bool goModAbove(const std::string& dir) {
  for (std::filesystem::path p = std::filesystem::path(dir).parent_path();; p = p.parent_path()) {
    if (std::filesystem::exists(p / "go.mod")) return true;
    if (p == p.parent_path()) return false;
  }
}

class SupportPackageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadFixtureOnce(kDb, kSchema);
  }

  static e2e::Outcome run(const std::string& dir, std::vector<std::string> args) {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + kDb);
    return e2e::RunVantrex(args, dir, env);
  }

  // go vet over the module against GORM; skips when GORM can't be had.
  static void vet(const std::string& dir) {
    const std::string got = e2e::GoRun(dir, {"go", "get", "gorm.io/gorm@v1.31.2"});
    if (!got.empty()) GTEST_SKIP() << "GORM can't be had: " << got;
    EXPECT_EQ(e2e::GoRun(dir, {"go", "vet", "./..."}), "");
  }

  static std::string orders(const std::string& dir) {
    return e2e::ReadAll(dir + "/app/model/dbmodel/orders.go");
  }
};

TEST_F(SupportPackageE2E, InitIntoAFreshModuleThenARunThatBuilds) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // besides go.mod
    std::string field_dir;                                   // "" for the root
    std::string package;
    std::string import_line;  // in orders.go
    std::string descriptors;  // the starter's live [descriptors] line, if any
  };
  const Case cases[] = {
      {"an empty module", {}, "", "vantrex", "\t\"example.com/shop\"\n", ""},
      {"a library at the root",
       {{"shop.go", "// Package shop sells.\npackage shop\n"}},
       "",
       "shop",
       "\tvantrex \"example.com/shop\"\n",
       ""},
      {"a program at the root",
       {{"main.go", "package main\n\nfunc main() {}\n"}},
       "/vantrex",
       "vantrex",
       "\t\"example.com/shop/vantrex\"\n",
       "package = \"example.com/shop/vantrex\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    dir.Write("go.mod", "module example.com/shop\n\ngo 1.22\n");
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    const e2e::Outcome init = run(dir.path(), {"-init"});
    ASSERT_EQ(init.status, 0) << init.out << init.err;
    const std::string field = dir.path() + c.field_dir + "/field.go";
    EXPECT_EQ(init.out, std::string(kStartLine) + "Created: " + field + "\nCreated: " + dir.path() +
                            "/vantrex.toml\n");
    EXPECT_EQ(init.err, "");
    std::string want = fieldGo();
    want.replace(want.find("// Package vantrex"), 18, "// Package " + c.package);
    want.replace(want.find("package vantrex"), 15, "package " + c.package);
    EXPECT_EQ(e2e::ReadAll(field), want);
    const std::string toml = e2e::ReadAll(dir.path() + "/vantrex.toml");
    if (!c.descriptors.empty()) {
      EXPECT_NE(toml.find("\n" + c.descriptors), std::string::npos) << toml;
    }
    // The starter changes nothing but where the package is: the run reads it and goes on.
    const e2e::Outcome o = run(dir.path(), {"-filter", "orders", "-yes"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Cols: orders.go\n"), std::string::npos) << o.out;
    EXPECT_NE(orders(dir.path()).find("import (\n" + c.import_line), std::string::npos)
        << orders(dir.path());
    vet(dir.path());
  }
}

TEST_F(SupportPackageE2E, InitNeverWritesOverAnything) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;
    int status;
    std::string err;  // DIR for the scratch directory
  };
  const std::string usage_error =
      "-init writes the support files and runs nothing: it does not go with -all, -check, -dsn, "
      "-filter, -out, -pkg or -yes\n";
  const Case cases[] = {
      {"field.go there",
       {{"field.go", "package vantrex\n"}},
       {"-init"},
       1,
       "error: -init writes only new files, and DIR/field.go exists: nothing was written (move "
       "it away to start afresh)\n"},
      {"vantrex.toml there",
       {{"vantrex.toml", "# ours\n"}},
       {"-init"},
       1,
       "error: -init writes only new files, and DIR/vantrex.toml exists: nothing was written "
       "(move it away to start afresh)\n"},
      {"both there",
       {{"field.go", "package vantrex\n"}, {"vantrex.toml", ""}},
       {"-init"},
       1,
       "error: -init writes only new files, and DIR/field.go and DIR/vantrex.toml exist: nothing "
       "was written (move them away to start afresh)\n"},
      {"the package declares Field already",
       {{"types.go", "package shop\n\ntype Field int\n"}},
       {"-init"},
       1,
       "error: -init: the package \"example.com/shop\" (DIR) already declares a type Field: "
       "nothing was written\n"},
      {"the starter cannot be written",
       {},
       {"-init", "-config", "nowhere/v.toml"},
       1,
       "error: -init: open DIR/nowhere/v.toml: no such file or directory: nothing was written\n"},
      {"nor into a package directory it made",
       {{"main.go", "package main\n\nfunc main() {}\n"}},
       {"-init", "-config", "nowhere/v.toml"},
       1,
       "error: -init: open DIR/nowhere/v.toml: no such file or directory: nothing was written\n"},
      {"a link where the package directory goes",
       {{"main.go", "package main\n\nfunc main() {}\n"}, {"elsewhere/keep", ""}},
       {"-init"},
       1,
       "error: -init: DIR/vantrex is not a directory\n"},
      {"outside any module", {}, {"-init"}, 1, "error: -init: go.mod not found from DIR/sub: "},
      {"with an option of a run", {}, {"-init", "-filter", "orders"}, 2, usage_error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    std::string cwd = dir.path();
    if (std::string(c.name) == "outside any module") {
      if (goModAbove(dir.path())) GTEST_SKIP() << "a go.mod above " << dir.path();
      cwd += "/sub";
      std::filesystem::create_directory(cwd);
    } else {
      dir.Write("go.mod", "module example.com/shop\n\ngo 1.22\n");
    }
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    if (std::string(c.name) == "a link where the package directory goes") {
      std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/vantrex");
    }
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = run(cwd, c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, kStartLine);
    std::string want = c.err;
    for (std::size_t at; (at = want.find("DIR")) != std::string::npos;)
      want.replace(at, 3, dir.path());
    EXPECT_TRUE(o.err.starts_with(want)) << o.err;
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

// The support package as a module of its own, shared by a team: made part of the build by a
// go.work workspace or by require + replace; the go command says where it is.
TEST_F(SupportPackageE2E, ThePackageInAnotherModuleOfTheBuild) {
  struct Case {
    const char* name;
    std::string app_gomod;
    std::string go_work;  // beside both modules; "" for none
  };
  const Case cases[] = {
      {"a go.work workspace", "module example.com/app\n\ngo 1.22\n",
       "go 1.22\n\nuse (\n\t./app\n\t./shared\n)\n"},
      {"require and replace",
       "module example.com/app\n\ngo 1.22\n\nrequire example.com/shared v0.0.0\n\nreplace "
       "example.com/shared => ../shared\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    dir.Write("shared/go.mod", "module example.com/shared\n\ngo 1.22\n");
    dir.Write("shared/support/field.go", fieldGo());
    dir.Write("app/go.mod", c.app_gomod);
    if (!c.go_work.empty()) dir.Write("go.work", c.go_work);
    dir.Write("app/vantrex.toml", "[descriptors]\npackage = \"example.com/shared/support\"\n");
    const std::string app = dir.path() + "/app";
    const e2e::Outcome o = run(app, {"-filter", "orders", "-yes"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Cols: orders.go\n"), std::string::npos) << o.out;
    const std::string model = orders(app);
    EXPECT_NE(model.find("import (\n\t\"example.com/shared/support\"\n"), std::string::npos)
        << model;
    EXPECT_NE(model.find("vantrex.Field{}.Set((&Order{}).TableName(), \"key\")"), std::string::npos)
        << model;
    vet(app);
  }
  // Without the workspace or the replace the package is not in the build: refused before the
  // run connects, with nothing changed.
  e2e::ScratchDir dir;
  dir.Write("shared/go.mod", "module example.com/shared\n\ngo 1.22\n");
  dir.Write("shared/support/field.go", fieldGo());
  dir.Write("app/go.mod", "module example.com/app\n\ngo 1.22\n");
  dir.Write("app/vantrex.toml", "[descriptors]\npackage = \"example.com/shared/support\"\n");
  const std::string before = tree_dump::Dump(dir.path());
  const e2e::Outcome o = run(dir.path() + "/app", {"-filter", "orders", "-yes"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      o.err.starts_with("error: descriptor package \"example.com/shared/support\" is not "
                        "a package of the module \"example.com/app\" (" +
                        dir.path() + "/app/go.mod) or of its build list ("))
      << o.err;
  EXPECT_EQ(tree_dump::Dump(dir.path()), before);
}

}  // namespace
