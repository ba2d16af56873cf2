// Shapes of real schemas read back the way the users' tools read the finished package: the go
// tool's file selection (go list on linux/amd64 and windows/amd64), go vet, and GORM's own
// schema.Parse, whose column, primary key, default and comment of every field, and the table and
// column of every descriptor, must be the catalogue's. Names with upper-case letters, spaces,
// ";" and ","; defaults that MariaDB reports as SQL literals; a NUL in a comment; table names
// that end like a build constraint or begin with "_".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "catalogue_models.hpp"
#include "database/catalogue.hpp"
#include "database/session.hpp"
#include "e2e_util.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/naming.hpp"

namespace {

// The fixture load, the environment of the binary's runs and the catalogue lookup in schemaTest
// all take this name, so what GORM reads is compared with the same tables the binary read.
constexpr const char* kDatabase = "vx_gorm_shapes";

constexpr const char* kSchema = R"sql(
CREATE TABLE Monitors (
  Id int NOT NULL,
  `Order Date` date NULL,
  note int NULL COMMENT 'legacy; primaryKey',
  semi varchar(20) NOT NULL DEFAULT ';not null',
  `a;b` int NULL,
  `x,y` int NULL,
  `x,z` int NULL,
  `-` int NULL,
  quoted varchar(20) NOT NULL DEFAULT 'it''s off',
  self_quoted varchar(20) NOT NULL DEFAULT '''q''',
  path varchar(20) NOT NULL DEFAULT 'C:\\dir\\',
  nul int NULL COMMENT 'a\0b',
  sha varchar(40) NULL COMMENT 'SHA1(a;b=c;d)',
  PRIMARY KEY (Id)
);
CREATE TABLE job_test (id int NOT NULL PRIMARY KEY, body text NULL) COMMENT 'jobs\0 of the test';
CREATE TABLE maintenance_windows (id int NOT NULL PRIMARY KEY, opens_at datetime NULL);
CREATE TABLE backup_linux (id int NOT NULL PRIMARY KEY);
CREATE TABLE _migrations (version bigint NOT NULL PRIMARY KEY, applied tinyint(1) NOT NULL DEFAULT 0);
CREATE TABLE Zfoo (id int NOT NULL PRIMARY KEY);
CREATE TABLE zfoo (id int NOT NULL PRIMARY KEY);
)sql";

// Zfoo and zfoo stay out because the pair stops a run. The list has to name the same tables as the
// -filter of the first test, since the generated Go test refers to a model for every entry.
const std::vector<std::string> kTables = {"Monitors", "job_test", "maintenance_windows",
                                          "backup_linux", "_migrations"};

class SchemaGorm : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadSchemaOnce(kDatabase, kSchema);
  }
};

// Options for a child process whose output the test inspects. With an empty env, opts.env is left
// as it was constructed. Otherwise the given entries are joined by the variables the go command
// needs to find its tools, caches and proxy: {"GOOS=windows", "GOARCH=amd64"} gains PATH=...,
// HOME=... and so on.
base::RunOptions Captured(const std::string& cwd, std::vector<std::string> env = {}) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = cwd;
  if (!env.empty()) {
    for (const char* name :
         {"PATH", "HOME", "GOPATH", "GOMODCACHE", "GOCACHE", "GOFLAGS", "GOPROXY"}) {
      // A variable without a value is left out instead of being passed on as an empty setting.
      if (!e2e::Env(name).empty()) env.push_back(std::string(name) + "=" + e2e::Env(name));
    }
    opts.env = std::move(env);
  }
  return opts;
}

// A Go test that parses every model with GORM's schema.Parse and compares what GORM reads, and
// every descriptor, with the columns as the catalogue reports them; encoding/json must see one
// key per column.
std::string schemaTest(const std::string& database = kDatabase,
                       const std::vector<std::string>& tables = kTables) {
  const std::string models =
      e2e::CatalogueModelTable(database, tables, "&", [](const database::ColumnMeta& c) {
        // The default as the model writes it, and the value the column holds.
        const tabulen::ModelField field = tabulen::ToField(tabulen::Column{c, {}});
        const std::vector<std::string>* written = field.GORMTag.Get("default");
        return base::GoQuote(c.Name) + ", " + (c.PrimaryKey.value_or(false) ? "true" : "false") +
               ", " + (written ? "true" : "false") + ", " +
               base::GoQuote(written ? written->front() : "") + ", " +
               base::GoQuote(c.DefaultValue.value_or("")) + ", " +
               base::GoQuote(c.Comment.value_or(""));
      });
  if (models.empty()) return "";
  return R"go(package dbmodel

import (
	"encoding/json"
	"reflect"
	"sync"
	"testing"

	"gorm.io/gorm/schema"

	"vantrex"
)

type column struct {
	name       string
	primaryKey bool
	hasDefault bool
	def        string
	value      string
	comment    string
}

)go" + models +
         R"go(

func TestGormReadsTheCatalogue(t *testing.T) {
	for _, m := range models {
		s, err := schema.Parse(m.model, &sync.Map{}, schema.NamingStrategy{})
		if err != nil {
			t.Errorf("%s: %v", m.table, err)
			continue
		}
		if s.Table != m.table {
			t.Errorf("%s: GORM reads the table %q", m.table, s.Table)
		}
		cols := reflect.ValueOf(m.cols)
		if len(s.Fields) != len(m.columns) || cols.NumField() != len(m.columns) {
			t.Errorf("%s: %d fields, %d descriptors, %d columns", m.table, len(s.Fields), cols.NumField(), len(m.columns))
			continue
		}
		for i, c := range m.columns {
			f := s.Fields[i]
			if f.DBName != c.name || f.PrimaryKey != c.primaryKey || f.Comment != c.comment {
				t.Errorf("%s.%s: GORM reads column %q, primary key %v, comment %q; the catalogue says %q, %v, %q",
					m.table, f.Name, f.DBName, f.PrimaryKey, f.Comment, c.name, c.primaryKey, c.comment)
			}
			if def, ok := f.TagSettings["DEFAULT"]; ok != c.hasDefault || def != c.def {
				t.Errorf("%s.%s: GORM reads the default %q (%v), want %q (%v)", m.table, f.Name, def, ok, c.def, c.hasDefault)
			}
			// A text default GORM writes itself must be the column's own value.
			if v, ok := f.DefaultValueInterface.(string); ok && f.DataType == schema.String && v != c.value {
				t.Errorf("%s.%s: GORM would write the default %q, the column holds %q", m.table, f.Name, v, c.value)
			}
			d := cols.FieldByName(f.Name)
			if !d.IsValid() {
				t.Errorf("%s.%s: no descriptor", m.table, f.Name)
			} else if got := d.Interface().(vantrex.Field).TabCol(); got != m.table+"."+c.name {
				t.Errorf("%s.%s: descriptor %q", m.table, f.Name, got)
			}
		}
		encoded, err := json.Marshal(m.model)
		keys := map[string]any{}
		if err == nil {
			err = json.Unmarshal(encoded, &keys)
		}
		if err != nil || len(keys) != len(m.columns) {
			t.Errorf("%s: encoding/json writes %s (%v), want one key per column", m.table, encoded, err)
		}
	}
}
)go";
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (std::string_view w : base::Split(base::TrimSpace(text), ' ')) {
    // Splitting an empty list gives one empty piece; dropping it makes "no files" compare equal to
    // an empty vector.
    if (!w.empty()) words.emplace_back(w);
  }
  return words;
}

// The steps depend on their order: the directory is compared before the Go test file is added to
// it, and go vet comes before go list and go test, because it reports whether GORM can be had at
// all.
TEST_F(SchemaGorm, GoToolsAndGormReadTheModelsAsTheCatalogueSays) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const auto env = e2e::MariaDBEnv(kDatabase);
  // The upper-case table chosen by its exact name, as a person types it.
  const e2e::Outcome o =
      e2e::RunVantrex({"-filter", "Monitors|job_test|maintenance_windows|backup_linux|_migrations"},
                      dir.path(), env);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  // Kept in sorted order, because it is compared with a sorted directory listing and with go
  // list's output. Under their plain names, job_test.go would be a test file, backup_linux.go and
  // maintenance_windows.go would each build on one system, and _migrations.go would be ignored by
  // the go tool.
  const std::vector<std::string> files = {"backup_linux_model.go", "job_test_model.go",
                                          "maintenance_windows_model.go", "model_migrations.go",
                                          "monitors.go"};
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(model_dir)) {
    written.push_back(entry.path().filename());
  }
  // A directory iterator gives entries in no particular order.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, files);
  for (const std::string& file : files) {
    EXPECT_NE(o.out.find("Cols: " + file + "\n"), std::string::npos) << o.out;
  }

  const std::string test = schemaTest();
  ASSERT_FALSE(test.empty());
  dir.Write("app/model/dbmodel/gorm_schema_test.go", test);
  const std::string vet = e2e::GoVetWithGorm(dir.path());
  // rfind from position 0 matches only a prefix. Skipping returns from the test, so go list and go
  // test don't run without GORM; other text is a vet failure and reaches the assertion below.
  if (vet.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << vet;
  ASSERT_EQ(vet, "");

  // Every model file is in the package on both systems, and none is a test file.
  for (const char* system : {"linux", "windows"}) {
    SCOPED_TRACE(system);
    // go list selects files for the GOOS and GOARCH it is given without building them, so one
    // machine can check both systems. The template joins three lists with "|", which has to yield
    // exactly three parts even when a list is empty.
    auto list = base::Run(
        {"go", "list", "-f",
         "{{join .GoFiles \" \"}}|{{join .IgnoredGoFiles \" \"}}|{{join .TestGoFiles \" \"}}",
         "./app/model/dbmodel/"},
        Captured(dir.path(), {std::string("GOOS=") + system, "GOARCH=amd64"}));
    ASSERT_TRUE(list.has_value()) << list.error().message();
    ASSERT_EQ(list->failure, "") << list->err;
    const std::vector<std::string_view> parts = base::Split(base::TrimSpace(list->out), '|');
    ASSERT_EQ(parts.size(), 3u) << list->out;
    EXPECT_EQ(Words(std::string(parts[0])), files);
    // A file left out by a build constraint, in its name or its text, would show up here.
    EXPECT_EQ(Words(std::string(parts[1])), std::vector<std::string>{});
    EXPECT_EQ(Words(std::string(parts[2])), std::vector<std::string>{"gorm_schema_test.go"});
  }

  auto go_test = e2e::GoTestModelPackage(dir.path());
  ASSERT_TRUE(go_test.has_value()) << go_test.error().message();
  EXPECT_EQ(go_test->failure, "") << go_test->out << go_test->err;
}

// Zfoo and zfoo would be one file: the run stops before it writes any model, and the directory
// is as it was.
TEST_F(SchemaGorm, TablesThatShareAFileStopTheRunWithTheDirectoryAsItWas) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  // This file makes the directory exist before the run, so it can be listed afterwards, and its
  // content shows that the failed run left it alone.
  dir.Write("app/model/dbmodel/kept.go", "package dbmodel\n");
  const auto env = e2e::MariaDBEnv(kDatabase);
  const e2e::Outcome o = e2e::RunVantrex({"-filter", "[Zz]foo"}, dir.path(), env);
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  // The catalogue lists the two in its own order.
  const std::string first = o.err.find("\\\"Zfoo\\\" and") != std::string::npos ? "Zfoo" : "zfoo";
  const std::string second = first == "Zfoo" ? "zfoo" : "Zfoo";
  EXPECT_NE(
      o.err.find("ERROR failed to generate models error=\"tables \\\"" + first + "\\\" and \\\"" +
                 second + "\\\" would both be written to zfoo.go: leave one of them out\"\n"),
      std::string::npos)
      << o.err;
  EXPECT_EQ(o.out.find("got "), std::string::npos) << o.out;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/app/model/dbmodel")) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<std::string>{"kept.go"});
  EXPECT_EQ(e2e::ReadAll(dir.path() + "/app/model/dbmodel/kept.go"), "package dbmodel\n");
}

// The same text defaults on MariaDB, which reports each as its SQL literal, and on the second
// server, which reports the value as MySQL does: the models say the same.
constexpr const char* kDefaultsTable = R"sql(CREATE TABLE IF NOT EXISTS d (
  id int NOT NULL PRIMARY KEY,
  plain varchar(20) NOT NULL DEFAULT 'abc',
  quoted varchar(20) NOT NULL DEFAULT 'it''s off',
  self_quoted varchar(20) NOT NULL DEFAULT '''q''',
  dq varchar(20) NOT NULL DEFAULT '"dq"',
  path varchar(20) NOT NULL DEFAULT 'C:\\temp',
  line varchar(20) NOT NULL DEFAULT 'a\nb',
  semi varchar(20) NOT NULL DEFAULT ';not null',
  null_text varchar(20) NOT NULL DEFAULT 'NULL',
  number int NOT NULL DEFAULT 5
);
)sql";

// The struct's field lines of a model file.
std::vector<std::string> FieldLines(const std::string& file) {
  // Returns the lines between the first " struct {" and its closing brace, with tabs and alignment
  // kept, so differences in spacing count too. The 10 is the length of " struct {\n". A file
  // without such a struct gives an empty vector.
  std::vector<std::string> lines;
  const std::size_t start = file.find(" struct {\n");
  const std::size_t end = file.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return lines;
  const std::string body = file.substr(start + 10, end - start - 10);
  for (std::string_view line : base::Split(body, '\n')) {
    lines.emplace_back(line);
  }
  return lines;
}

TEST_F(SchemaGorm, DefaultsAgreeWithTheSecondServer) {
  if (e2e::Env("GMS_PORT").empty() || e2e::Env("GMS_PASSWORD").empty()) {
    GTEST_SKIP() << "no second test server: run through scripts/test or eval scripts/gms";
  }
  e2e::LoadFixtureOnce("vx_gorm_defaults",
                       "DROP DATABASE IF EXISTS vx_gorm_defaults; CREATE DATABASE vx_gorm_defaults "
                       "CHARACTER SET utf8mb4; USE vx_gorm_defaults;\n" +
                           std::string(kDefaultsTable));
  // The second server keeps its databases in memory for its lifetime.
  base::RunOptions opts;
  opts.stdin_data = std::string(
                        "CREATE DATABASE IF NOT EXISTS vx_gorm_defaults;\n"
                        "USE vx_gorm_defaults;\n") +
                    kDefaultsTable;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.env = {"PATH=" + e2e::Env("PATH"), "MYSQL_PWD=" + e2e::Env("GMS_PASSWORD")};
  auto made = base::Run({"mariadb", "--no-defaults", "-h127.0.0.1", "-P" + e2e::Env("GMS_PORT"),
                         "-unative", "-N", "-B"},
                        opts);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  ASSERT_EQ(made->failure, "") << made->err;

  std::vector<std::vector<std::string>> fields;
  for (const std::string dsn : {e2e::Env("DSN_TCP") + "vx_gorm_defaults",
                                "native:" + e2e::Env("GMS_PASSWORD") + "@tcp(127.0.0.1:" +
                                    e2e::Env("GMS_PORT") + ")/vx_gorm_defaults"}) {
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    const e2e::Outcome o =
        e2e::RunVantrex({"-dsn", dsn, "-filter", "d"}, dir.path(), e2e::BaseEnv());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    fields.push_back(FieldLines(e2e::ReadAll(dir.path() + "/app/model/dbmodel/d.go")));
  }
  EXPECT_EQ(fields[0], fields[1]);
  // And the values are the columns' own.
  const std::vector<std::string> want = {
      R"(	ID         int32  `gorm:"column:id;primaryKey" json:"id"`)",
      R"(	Plain      string `gorm:"column:plain;not null;default:abc" json:"plain"`)",
      R"(	Quoted     string `gorm:"column:quoted;not null;default:it's off" json:"quoted"`)",
      // In double quotes, which GORM trims where it would trim the value's own quotes; a
      // value that ends in a double quote survives no form GORM reads, and is left out.
      R"(	SelfQuoted string `gorm:"column:self_quoted;not null;default:\"'q'\"" json:"self_quoted"`)",
      R"(	Dq         string `gorm:"column:dq;not null" json:"dq"`)",
      R"(	Path       string `gorm:"column:path;not null;default:C:\\temp" json:"path"`)",
      R"(	Line       string `gorm:"column:line;not null;default:a\nb" json:"line"`)",
      R"(	Semi       string `gorm:"column:semi;not null;default:\\;not null" json:"semi"`)",
      R"(	NullText   string `gorm:"column:null_text;not null;default:NULL" json:"null_text"`)",
      R"(	Number     int32  `gorm:"column:number;not null;default:5" json:"number"`)",
  };
  EXPECT_EQ(fields[0], want);
}

// The shapes GORM could not load, or loaded and then wrote wrongly: defaults its parser refuses
// for the field's type (a bool's 7, 2^64-1 for an int64) or trims (a text in quotes), values
// that end in a backslash, a backslash before a quote, generated columns and system
// versioning, FULLTEXT and SPATIAL indexes.
constexpr const char* kLoadsDatabase = "vx_gorm_loads";
constexpr const char* kLoadsSchema = R"sql(
CREATE TABLE shapes (
  id bigint unsigned NOT NULL AUTO_INCREMENT PRIMARY KEY,
  flag bit(1) NOT NULL DEFAULT b'1',
  lit bit(1) NOT NULL DEFAULT b'0',
  on_off tinyint(1) NOT NULL DEFAULT 7,
  big bigint unsigned NOT NULL DEFAULT 18446744073709551615,
  maybe bigint unsigned NULL,
  quoted varchar(20) NOT NULL DEFAULT '''q''',
  dq varchar(20) NOT NULL DEFAULT '"dq"',
  slash varchar(20) NOT NULL DEFAULT 'it\\' COMMENT 'c',
  quote_slash varchar(20) NOT NULL DEFAULT 'a\\"b' COMMENT 'say \\"x\\"',
  ratio double NOT NULL DEFAULT 1.5,
  body text NULL,
  title varchar(40) NULL,
  shown varchar(50) AS (concat(title, '!')) VIRTUAL,
  twice double AS (ratio * 2) STORED,
  FULLTEXT KEY ft_body (body, title)
);
CREATE TABLE places (id int NOT NULL PRIMARY KEY, at point NOT NULL, SPATIAL KEY sp_at (at));
CREATE TABLE history (id int NOT NULL PRIMARY KEY, x int NULL,
  rs timestamp(6) GENERATED ALWAYS AS ROW START, re timestamp(6) GENERATED ALWAYS AS ROW END,
  PERIOD FOR SYSTEM_TIME (rs, re)) WITH SYSTEM VERSIONING;
)sql";

// The second package's test: the models under exact integers and database/sql's null types
// (bit(1) lit as a bool), written through GORM's MySQL driver and read back.
constexpr const char* kRoundTripTest = R"go(package exact

import (
	"database/sql/driver"
	"math"
	"os"
	"reflect"
	"sync"
	"testing"

	"gorm.io/driver/mysql"
	"gorm.io/gorm"
	"gorm.io/gorm/schema"
)

func parse(t *testing.T, model any) *schema.Schema {
	s, err := schema.Parse(model, &sync.Map{}, schema.NamingStrategy{})
	if err != nil {
		t.Fatalf("%T: %v", model, err)
	}
	return s
}

// The server computes these: GORM reads them and never writes them.
func TestServerComputedColumnsAreReadOnly(t *testing.T) {
	for model, columns := range map[any][]string{&Shape{}: {"shown", "twice"}, &History{}: {"rs", "re"}} {
		s := parse(t, model)
		for _, c := range columns {
			f := s.LookUpField(c)
			if f == nil || f.Creatable || f.Updatable || !f.Readable {
				t.Errorf("%s.%s: %+v", s.Table, c, f)
			}
		}
	}
	if f := parse(t, &Shape{}).LookUpField("lit"); f.DefaultValueInterface != false {
		t.Errorf("lit: the default %#v", f.DefaultValueInterface)
	}
}

// FULLTEXT and SPATIAL indexes as GORM's index parser reads them.
func TestIndexClasses(t *testing.T) {
	for model, want := range map[any][3]string{&Shape{}: {"ft_body", "FULLTEXT", "body,title"}, &Place{}: {"sp_at", "SPATIAL", "at"}} {
		s := parse(t, model)
		idx := s.LookIndex(want[0])
		if idx == nil {
			t.Fatalf("%s: no index %s", s.Table, want[0])
		}
		fields := ""
		for i, f := range idx.Fields {
			if i > 0 {
				fields += ","
			}
			fields += f.DBName
		}
		if idx.Class != want[1] || fields != want[2] {
			t.Errorf("%s: index %s class %q on %s, want %q on %s", s.Table, idx.Name, idx.Class, fields, want[1], want[2])
		}
	}
}

// Written through GORM and read back: 2^64-1 both ways, the bit default, text defaults whole,
// and the generated columns and row start and end that the server computed.
func TestRoundTripThroughGorm(t *testing.T) {
	db, err := gorm.Open(mysql.Open(os.Getenv("VX_GORM_DSN")), &gorm.Config{})
	if err != nil {
		t.Fatal(err)
	}
	max := uint64(math.MaxUint64)
	in := Shape{Maybe: &max}
	in.Title.String, in.Title.Valid = "hello", true
	if err := db.Create(&in).Error; err != nil {
		t.Fatalf("create: %v", err)
	}
	var got Shape
	// The MySQL driver can't scan a bit(1) into a bool: lit is read apart, below.
	if err := db.Omit("lit").First(&got, "id = ?", in.ID).Error; err != nil {
		t.Fatalf("read: %v", err)
	}
	if got.Maybe == nil || *got.Maybe != max || got.Big != max {
		t.Errorf("2^64-1: maybe %v, big %d", got.Maybe, got.Big)
	}
	want := map[string]any{
		"Flag": []uint8{1}, "OnOff": false, "Quoted": "'q'", "Slash": `it\`, "QuoteSlash": `a\"b`,
		"Ratio": 1.5, "Shown": "hello!", "Twice": 3.0,
	}
	v := reflect.ValueOf(got)
	for name, w := range want {
		f := v.FieldByName(name).Interface()
		if n, ok := f.(driver.Valuer); ok {
			f, _ = n.Value()
		}
		if !reflect.DeepEqual(f, w) {
			t.Errorf("%s: %#v, want %#v", name, f, w)
		}
	}
	var lit int
	if err := db.Raw("SELECT lit + 0 FROM shapes WHERE id = ?", in.ID).Scan(&lit).Error; err != nil || lit != 0 {
		t.Errorf("lit: %d %v", lit, err)
	}

	if err := db.Where("1 = 1").Delete(&History{}).Error; err != nil {
		t.Fatal(err)
	}
	if err := db.Create(&History{ID: 1}).Error; err != nil {
		t.Fatalf("create history: %v", err)
	}
	var back History
	if err := db.First(&back, "id = ?", 1).Error; err != nil {
		t.Fatalf("read history: %v", err)
	}
	if back.Rs.IsZero() || !back.Re.After(back.Rs) {
		t.Errorf("row start %v, row end %v", back.Rs, back.Re)
	}
}
)go";

// Every model of the shapes loads in GORM, under the default map and under exact integers with
// database/sql's null types, and the second package writes and reads back through GORM's driver.
TEST_F(SchemaGorm, ModelsGormLoadsWritesAndReadsBack) {
  e2e::LoadSchemaOnce(kLoadsDatabase, kLoadsSchema);
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const auto env = e2e::MariaDBEnv(kLoadsDatabase);
  const std::vector<std::string> tables = {"shapes", "places", "history"};
  const e2e::Outcome plain = e2e::RunVantrex({"-filter", "shapes|places|history"}, dir.path(), env);
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  dir.Write("exact.toml", R"toml(out = "./app/model/exact"
pkg = "exact"
[fields]
integers = "exact"
nullable = "sql"
[columns]
"shapes.lit" = "bool"
)toml");
  const e2e::Outcome exact = e2e::RunVantrex(
      {"-config", "exact.toml", "-filter", "shapes|places|history"}, dir.path(), env);
  ASSERT_EQ(exact.status, 0) << exact.out << exact.err;
  // The tags as the files write them.
  const std::string shapes = e2e::ReadAll(dir.path() + "/app/model/dbmodel/shapes.go");
  for (
      const char* part : {
          R"(`gorm:"column:flag;not null;default:b'1'" json:"flag"`)",
          R"(`gorm:"column:on_off;not null" json:"on_off"`)",
          R"(`gorm:"column:big;not null" json:"big"`)",
          R"(`gorm:"column:quoted;not null;default:\"'q'\"" json:"quoted"`)",
          R"(`gorm:"column:dq;not null" json:"dq"`)",
          R"(`gorm:"column:slash;not null;comment:c;default:it\\" json:"slash"`)",
          R"(`gorm:"column:quote_slash;not null;default:a\\\\\"b;comment:say \\\\\"x\\\\\"" json:"quote_slash"`)",
          R"(`gorm:"column:body;index:ft_body,class:FULLTEXT,priority:1" json:"body"`)",
          R"(`gorm:"column:shown;->" json:"shown"`)",
      }) {
    EXPECT_NE(shapes.find(part), std::string::npos) << part << "\n" << shapes;
  }
  const std::string exact_shapes = e2e::ReadAll(dir.path() + "/app/model/exact/shapes.go");
  for (const char* part : {
           R"(`gorm:"column:big;not null;default:18446744073709551615" json:"big"`)",
           R"(`gorm:"column:lit;not null;default:false" json:"lit"`)",
           "\tMaybe      *uint64 ",
       }) {
    EXPECT_NE(exact_shapes.find(part), std::string::npos) << part << "\n" << exact_shapes;
  }

  const std::string test = schemaTest(kLoadsDatabase, tables);
  ASSERT_FALSE(test.empty());
  dir.Write("app/model/dbmodel/gorm_schema_test.go", test);
  dir.Write("app/model/exact/round_trip_test.go", kRoundTripTest);
  auto get = base::Run({"go", "get", "gorm.io/gorm@v1.31.2", "gorm.io/driver/mysql@v1.6.0"},
                       Captured(dir.path()));
  ASSERT_TRUE(get.has_value()) << get.error().message();
  if (!get->failure.empty()) GTEST_SKIP() << "GORM or its MySQL driver can't be had: " << get->err;
  ASSERT_EQ(e2e::GoVetWithGorm(dir.path()), "");
  std::vector<std::string> go_env = e2e::BaseEnv();
  go_env.push_back("VX_GORM_DSN=" + e2e::Env("DSN_TCP") + kLoadsDatabase + "?parseTime=true");
  auto go_test = base::Run({"go", "test", "./app/model/..."}, Captured(dir.path(), go_env));
  ASSERT_TRUE(go_test.has_value()) << go_test.error().message();
  EXPECT_EQ(go_test->failure, "") << go_test->out << go_test->err;
}

}  // namespace
