// Modules as teams have them, through the built binary against MariaDB: a module that is not
// named vantrex, with and without the support file, with a main.go at its root, with a
// descriptor package of its own, and a project file that uses every option. Each generated
// package builds with go vet against the real GORM (and shopspring/decimal for the override),
// and a small Go test reads an unsigned 2^64-1 and a decimal, as the server sends them, through
// the types the project file chose. Bad project files stop the run and change nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_util.hpp"
#include "tree_dump.hpp"

namespace {

constexpr const char* kDb = "vx_project_e2e";

constexpr const char* kSchema = R"sql(
DROP DATABASE IF EXISTS vx_project_e2e;
CREATE DATABASE vx_project_e2e CHARACTER SET utf8mb4;
USE vx_project_e2e;
CREATE TABLE orders (
  id bigint unsigned NOT NULL AUTO_INCREMENT,
  total decimal(22,2) NOT NULL,
  discount decimal(12,2) NULL,
  payload json NULL,
  paid tinyint(1) NOT NULL DEFAULT 0,
  qty smallint unsigned NOT NULL,
  big_counter bigint unsigned NULL,
  note varchar(20) NULL,
  customer_ID int NULL,
  placed_at datetime NOT NULL,
  deleted_at datetime NULL,
  PRIMARY KEY (id)
);
CREATE TABLE order_items (id int NOT NULL, order_id bigint unsigned NOT NULL, PRIMARY KEY (id));
INSERT INTO orders VALUES (18446744073709551615, 12345678901234567890.12, NULL, '{"a":1}', 1,
  65535, 18446744073709551615, NULL, NULL, '2026-01-02 03:04:05', NULL);
)sql";

constexpr const char* kDecimal = "github.com/shopspring/decimal@v1.6.0";

std::string supportFile(const std::string& package) {
  std::string text = e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/field.go");
  text.replace(text.find("package vantrex"), 15, "package " + package);
  return text;
}

class ProjectFileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadFixtureOnce(kDb, kSchema);
  }

  std::vector<std::string> env() const {
    auto env = e2e::BaseEnv();
    env.push_back("DSN=" + e2e::Env("DSN_TCP") + kDb);
    return env;
  }

  e2e::Outcome run(const e2e::ScratchDir& dir, std::vector<std::string> args = {}) const {
    if (args.empty()) args = {"-filter", "order.*"};
    return e2e::RunVantrex(args, dir.path(), env());
  }

  // go vet over the module against GORM and decimal; skips when the modules can't be had.
  void vet(const std::string& dir) const {
    const std::string got = e2e::GoRun(dir, {"go", "get", "gorm.io/gorm@v1.31.2", kDecimal});
    if (!got.empty()) GTEST_SKIP() << "GORM or decimal can't be had: " << got;
    EXPECT_EQ(e2e::GoRun(dir, {"go", "vet", "./..."}), "");
  }

  static std::string blogModule(const e2e::ScratchDir& dir) {
    dir.Write("go.mod", "module github.com/acme/blog\n\ngo 1.22\n");
    return dir.path();
  }

  static std::string noChange(const e2e::Outcome& o) { return o.out + o.err; }
};

TEST_F(ProjectFileE2E, ARootPackageOfAnotherNameIsImportedAsVantrex) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("field.go", supportFile("blog"));
  const e2e::Outcome o = run(dir);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string orders = e2e::ReadAll(dir.path() + "/app/model/dbmodel/orders.go");
  EXPECT_NE(orders.find("import (\n\tvantrex \"github.com/acme/blog\"\n\t\"time\"\n"),
            std::string::npos)
      << orders;
  vet(dir.path());
}

// Without what the blocks need the run stops before it connects: no batch line, no
// directory, and the way out in the message.
TEST_F(ProjectFileE2E, WhatCannotCompileStopsTheRunBeforeItConnects) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string want;  // after the package's name and directory
  };
  const std::string ways_out =
      "; the column-descriptor blocks need its struct type Field with the method "
      "Set(table, column string) Field: add the support file there (vantrex's field.go; vantrex "
      "-init writes one into the module), or "
      "name another package in vantrex.toml ([descriptors] package = \"...\"; enabled = false "
      "writes no blocks)\n";
  const Case cases[] = {
      {"no support file", {{"blog.go", "package blog\n"}}, " declares no type Field" + ways_out},
      {"a main.go beside it",
       {{"field.go", supportFile("vantrex")}, {"main.go", "package main\n\nfunc main() {}\n"}},
       " holds the packages main (main.go) and vantrex (field.go), which the go command refuses "
       "to build together" +
           ways_out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    blogModule(dir);
    for (const auto& [name, text] : c.files) dir.Write(name, text);
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = run(dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n");
    EXPECT_EQ(o.err,
              "error: descriptor package \"github.com/acme/blog\" (" + dir.path() + ")" + c.want);
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

// Without blocks nothing needs the support file: the models build on their own.
TEST_F(ProjectFileE2E, NoBlocksNeedNoSupportFile) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("main.go", "package main\n\nfunc main() {}\n");
  dir.Write("vantrex.toml", "[descriptors]\nenabled = false\n");
  const e2e::Outcome o = run(dir);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("Cols: "), std::string::npos) << o.out;
  const std::string orders = e2e::ReadAll(dir.path() + "/app/model/dbmodel/orders.go");
  EXPECT_EQ(orders.find("vantrex"), std::string::npos) << orders;
  EXPECT_NE(orders.find("type Order struct {"), std::string::npos);
  vet(dir.path());
}

// The project file with every option, in a module whose root is a program: flags win over the
// file, the types and styles reach the files, the descriptor package is its own, and the
// finished files are gofmt-clean.
TEST_F(ProjectFileE2E, EveryOptionOfTheProjectFile) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("main.go", "package main\n\nfunc main() {}\n");
  dir.Write("internal/vantrex/field.go", supportFile("support"));
  dir.Write("conf/team.toml", R"toml(
out = "../internal/model/dbmodel"   # from the file's own directory
pkg = "dbmodel"
filter = "nothing_.*"   # the command line's -filter wins

[types]
"decimal" = "github.com/shopspring/decimal.Decimal"
"json" = "encoding/json.RawMessage"
"bigint unsigned" = "uint64"

[columns]
"orders.payload" = "encoding/json.RawMessage"       # MariaDB reports json as longtext
"orders.discount" = "github.com/shopspring/decimal.NullDecimal"

[fields]
integers = "exact"
nullable = "sql"
json = "camel"

[descriptors]
package = "github.com/acme/blog/internal/vantrex"
enabled = true

[format]
gofmt = true
)toml");
  const e2e::Outcome o = run(dir, {"-config", "conf/team.toml", "-filter", "order.*"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string model_dir = dir.path() + "/internal/model/dbmodel";
  const std::string orders = e2e::ReadAll(model_dir + "/orders.go");
  for (const char* line : {
           "\tID         uint64                    "
           "`gorm:\"column:id;primaryKey;autoIncrement:true\" "
           "json:\"id\"`",
           "\tTotal      decimal.Decimal ",
           "\tDiscount   decimal.NullDecimal ",
           "\tPayload    sql.Null[json.RawMessage] ",
           "\tPaid       bool ",
           "\tQty        uint16 ",
           "\tBigCounter *uint64 ",
           "\tNote       sql.NullString ",
           "\tCustomerID sql.NullInt32             `gorm:\"column:customer_ID\" "
           "json:\"customerId\"`",
           "\tDeletedAt  gorm.DeletedAt ",
           "\tvantrex \"github.com/acme/blog/internal/vantrex\"\n",
       }) {
    EXPECT_NE(orders.find(line), std::string::npos) << line << "\n" << orders;
  }
  // gofmt has nothing left to change in the finished files.
  EXPECT_EQ(e2e::GoRun(dir.path(), {"gofmt", "-l", model_dir}), "");
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto listed = base::Run({"gofmt", "-l", model_dir}, opts);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->out, "");

  // What the server sends for the unsigned 2^64-1 and the decimal, read as database/sql reads
  // it into the chosen types.
  opts.stdin_data = std::string("SELECT id, total FROM ") + kDb + ".orders";
  auto row = base::Run(
      {"mariadb", "--no-defaults", "-N", "-S", e2e::Env("MARIADB_SOCKET"), "-uroot"}, opts);
  ASSERT_TRUE(row.has_value());
  ASSERT_EQ(row->out, "18446744073709551615\t12345678901234567890.12\n");
  dir.Write("internal/model/dbmodel/read_test.go", R"go(package dbmodel

import (
	"database/sql"
	"encoding/json"
	"math"
	"reflect"
	"testing"

	"github.com/shopspring/decimal"
	"gorm.io/gorm"
)

func TestOrderReadsThroughTheChosenTypes(t *testing.T) {
	want := map[string]any{
		"ID": uint64(0), "Total": decimal.Decimal{}, "Discount": decimal.NullDecimal{},
		"Payload": sql.Null[json.RawMessage]{}, "Paid": false, "Qty": uint16(0),
		"BigCounter": (*uint64)(nil), "Note": sql.NullString{},
		"CustomerID": sql.NullInt32{}, "DeletedAt": gorm.DeletedAt{},
	}
	for name, v := range want {
		f, ok := reflect.TypeOf(Order{}).FieldByName(name)
		if !ok || f.Type != reflect.TypeOf(v) {
			t.Errorf("field %s: %v, want %T", name, f.Type, v)
		}
	}
	var o Order
	var id sql.Null[uint64] // database/sql's conversion into the uint64 fields
	if err := id.Scan([]byte("18446744073709551615")); err != nil || id.V != math.MaxUint64 {
		t.Fatalf("big_counter: %v %v", id, err)
	}
	o.BigCounter = &id.V
	if err := id.Scan([]byte("18446744073709551615")); err != nil || id.V != math.MaxUint64 {
		t.Fatalf("id: %v %v", id, err)
	}
	o.ID = id.V
	if err := o.Total.Scan([]byte("12345678901234567890.12")); err != nil || o.Total.String() != "12345678901234567890.12" {
		t.Fatalf("total: %v %v", o.Total, err)
	}
	if got := OrderCols.Total.TabCol(); got != "orders.total" {
		t.Fatalf("cols: %s", got)
	}
}
)go");
  vet(dir.path());
  if (HasFailure() || IsSkipped()) return;
  EXPECT_EQ(e2e::GoRun(dir.path(), {"go", "test", "./internal/model/dbmodel/"}), "");
}

// Overrides of every import form: a major-version path, gopkg.in's .vN, the explicit form for a
// package whose path does not imply its name (and whose name the model files use), and two
// packages of one name. Each package builds with go vet against the real modules.
TEST_F(ProjectFileE2E, OverridesOfEveryImportFormBuild) {
  const char* kModules[] = {"gorm.io/gorm@v1.31.2", "github.com/guregu/null/v5@v5.0.0",
                            "gopkg.in/guregu/null.v4@v4.0.0", "github.com/goccy/go-json@v0.10.2"};
  struct Case {
    const char* name;
    const char* toml;
    std::vector<std::string> parts;  // of orders.go
  };
  const Case cases[] = {
      {"a major version",
       "[columns]\n\"orders.note\" = \"github.com/guregu/null/v5.String\"\n",
       {"\tNote       *null.String ", "\t\"github.com/guregu/null/v5\"\n"}},
      {"gopkg.in",
       "[columns]\n\"orders.note\" = \"gopkg.in/guregu/null.v4.String\"\n",
       {"\tNote       *null.String ", "\t\"gopkg.in/guregu/null.v4\"\n"}},
      {"the explicit form",
       "[columns]\n\"orders.payload\" = { import = \"github.com/goccy/go-json\", package = "
       "\"json\", type = \"RawMessage\", pointer = true }\n",
       {"\tPayload    *json2.RawMessage ", "\tjson2 \"github.com/goccy/go-json\"\n"}},
      {"two packages of one name",
       "[columns]\n\"orders.note\" = \"github.com/guregu/null/v5.String\"\n"
       "\"orders.customer_ID\" = \"gopkg.in/guregu/null.v4.Int\"\n",
       {"\tNote       *null.String ", "\tCustomerID *null2.Int ",
        "\t\"github.com/guregu/null/v5\"\n\tnull2 \"gopkg.in/guregu/null.v4\"\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    blogModule(dir);
    dir.Write("field.go", supportFile("blog"));
    dir.Write("vantrex.toml", c.toml);
    const e2e::Outcome o = run(dir, {"-filter", "orders"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const std::string orders = e2e::ReadAll(dir.path() + "/app/model/dbmodel/orders.go");
    for (const std::string& part : c.parts) {
      EXPECT_NE(orders.find(part), std::string::npos) << part << "\n" << orders;
    }
    std::vector<std::string> get = {"go", "get"};
    get.insert(get.end(), std::begin(kModules), std::end(kModules));
    if (const std::string got = e2e::GoRun(dir.path(), get); !got.empty()) {
      GTEST_SKIP() << "the modules can't be had: " << got;
    }
    EXPECT_EQ(e2e::GoRun(dir.path(), {"go", "vet", "./..."}), "");
  }
}

// Each bad file stops the run before it connects, with the file, line and column, and changes
// nothing.
TEST_F(ProjectFileE2E, BadProjectFilesStopTheRunAndChangeNothing) {
  struct Case {
    const char* name;
    const char* toml;
    const char* want;  // after "error: <path>:"
  };
  const Case cases[] = {
      {"syntax error", "out = \"x\"\n[format\ngofmt = true\n",
       "2:8: Error while parsing table header: expected ']', saw '\\n'"},
      {"unknown key", "[fields]\nintegers = \"exact\"\nnulable = \"sql\"\n",
       "3:1: unknown key \"nulable\" in [fields]"},
      {"unknown table", "[type]\ndecimal = \"uint64\"\n", "1:2: unknown key \"type\""},
      {"wrong type", "[format]\ngofmt = \"yes\"\n", "2:9: [format] gofmt must be true or false"},
      {"a choice outside the list", "[fields]\nnullable = \"null\"\n",
       "2:12: [fields] nullable must be \"pointer\" or \"sql\""},
      {"an override without an import path", "[types]\n\"decimal\" = \"Decimal\"\n",
       "2:13: the type Decimal names no import path: write it as path.Name "
       "(github.com/shopspring/decimal.Decimal) or name a predeclared type (uint64)"},
      {"an out that is not the package's directory",
       "filter = \"x\"\nout = \"./internal/models\"\n",
       "2:7: out \"./internal/models\" and pkg \"dbmodel\" (the default) name two directories, "
       "./internal/dbmodel for the package and ./internal/models for out, so the models would "
       "keep their .gen.go names and get no descriptor blocks: the last element of out must be "
       "the package name; write out = \"./internal/dbmodel\" with pkg = \"dbmodel\", or out = "
       "\"./internal/models\" with pkg = \"models\""},
      {"a DSN", "dsn = \"root:secret@tcp(db)/shop\"\n",
       "1:1: the DSN is not read from the project file: give it with -dsn, the DSN variable or "
       ".env, so that no secret is shared with the file"},
      {"a bad filter", "filter = \"(ps_\"\n",
       "1:10: invalid table filter regex \"(ps_\": error parsing regexp: missing closing ): "
       "`^(ps_$`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    blogModule(dir);
    dir.Write("field.go", supportFile("blog"));
    dir.Write("vantrex.toml", c.toml);
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = run(dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n");
    EXPECT_EQ(o.err, "error: " + dir.path() + "/vantrex.toml:" + c.want + "\n");
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

// go generate runs its directive in the package's directory: the project file beside go.mod
// still puts the models where its out says, in the same tree, and the package builds.
TEST_F(ProjectFileE2E, GoGenerateInAPackageDirectoryWritesIntoTheFilesTree) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("field.go", supportFile("blog"));
  dir.Write("vantrex.toml", "out = \"./internal/model/dbmodel\"\nfilter = \"order.*\"\n");
  dir.Write("internal/store/store.go",
            "// Package store keeps the orders.\npackage store\n\n//go:generate \"" +
                e2e::BinaryPath() + "\" -yes\n");
  base::RunOptions opts;
  opts.stdin_data = "";
  opts.capture_stdout = opts.capture_stderr = true;
  opts.cwd = dir.path() + "/internal/store";
  opts.env = env();
  auto generated = base::Run({"go", "generate", "."}, opts);
  ASSERT_TRUE(generated.has_value()) << generated.error().message();
  ASSERT_EQ(generated->failure, "") << generated->out << generated->err;
  const std::string model_dir = dir.path() + "/internal/model/dbmodel";
  EXPECT_NE(generated->out.find("Created: " + model_dir + "\n"), std::string::npos)
      << generated->out;
  EXPECT_TRUE(std::filesystem::exists(model_dir + "/orders.go"));
  EXPECT_TRUE(std::filesystem::exists(model_dir + "/order_items.go"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/internal/store/internal"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/internal/store/app"));
  vet(dir.path());
}

// A [columns] key that names no column is most likely a typo: a warning with the file and line,
// after everything else the run prints, and the run goes on. A key of a table the run did not
// choose is not checked (its columns were not read).
TEST_F(ProjectFileE2E, ColumnKeysThatNameNoColumnAreWarnedAfterTheRun) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("field.go", supportFile("blog"));
  dir.Write("vantrex.toml", R"toml([columns]
"orders.totl" = "github.com/shopspring/decimal.Decimal"
"orders.total" = "github.com/shopspring/decimal.Decimal"
"order_items.nope" = "uint64"
"odrers.total" = "uint64"
"Orders.note" = "uint64"
)toml");
  const e2e::Outcome o = run(dir, {"-filter", "orders"});
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string file = dir.path() + "/vantrex.toml:";
  const std::string tail = ": the override is not used\n";
  EXPECT_TRUE(o.err.ends_with(
      "Generate code done.\n"
      "warning: " +
      file + "2: [columns] key \"orders.totl\" names no column of the table orders" + tail +
      "warning: " + file + "5: [columns] key \"odrers.total\" names no table of the database" +
      tail + "warning: " + file +
      "6: [columns] key \"Orders.note\" names no table of the database" + tail))
      << o.err;
  const std::string orders = e2e::ReadAll(dir.path() + "/app/model/dbmodel/orders.go");
  EXPECT_NE(orders.find("\tTotal      decimal.Decimal "), std::string::npos) << orders;
}

// The project file found beside go.mod is outside input: never read through a symbolic link.
TEST_F(ProjectFileE2E, TheFoundFileIsNeverReadThroughALink) {
  e2e::ScratchDir dir;
  blogModule(dir);
  dir.Write("field.go", supportFile("blog"));
  dir.Write("elsewhere.toml", "out = \"./x\"\n");
  std::filesystem::create_symlink(dir.path() + "/elsewhere.toml", dir.path() + "/vantrex.toml");
  const e2e::Outcome o = run(dir);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "error: " + dir.path() +
                       "/vantrex.toml is a symbolic link: name it with -config to read it\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app"));
  // Named, it is read: its out is refused against the default pkg, before anything is made.
  const e2e::Outcome named = run(dir, {"-config", "vantrex.toml", "-filter", "order.*"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.err.rfind("error: vantrex.toml:1:7: out \"./x\" and pkg", 0), 0u) << named.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app"));
}

}  // namespace
