// The binary against the test PostgreSQL: a shop schema with every column kind the dialect
// maps, read back the way its users read the package (go vet against GORM, GORM's schema.Parse
// against the catalogue, a row of every type written and read through GORM's PostgreSQL
// driver); a second schema named by the project file; logins, TLS modes and their failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "cut_proxy.hpp"
#include "database/pg_session.hpp"
#include "e2e_util.hpp"
#include "pg_server.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/naming.hpp"

namespace {

constexpr const char* kDatabase = "vx_pg_shop";
const std::vector<std::string> kTables = {"customer_totals", "customers", "events",
                                          "odd_names",       "orders",    "paid_orders"};

// Every test runs against each test server: Debian's PostgreSQL 15 and a second version.
class Postgres : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    e2e::PgPrefix() = GetParam();
    VX_REQUIRE_POSTGRES();
    e2e::PgLoadOnce(kDatabase, e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) +
                                            "/tests/e2e/testdata/pg_shop.sql"));
  }
};

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FieldLines(const std::string& file) {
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

// What a directory holds, file by file.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) tree[entry.path().string()] = e2e::ReadAll(entry.path());
  }
  return tree;
}

// The Go declaration of every model with its columns as the catalogue reports them.
std::string CatalogueModels(const std::vector<std::string>& tables) {
  auto session = database::pg::Session::Open(e2e::PgDSN(kDatabase, "shop"), {});
  EXPECT_TRUE(session.has_value()) << session.error().message();
  if (!session) return "";
  EXPECT_TRUE((*session)->ReadAhead(tables));
  std::string models =
      "var models = []struct {\n\ttable   string\n\tmodel   any\n\tcols    any\n\tcolumns "
      "[]column\n}{\n";
  for (const std::string& table : tables) {
    auto records = (*session)->ReadTable(table);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    if (!records) return "";
    const std::string name = tabulen::structNameOf(table);
    models += "\t{" + base::GoQuote(table) + ", &" + name + "{}, " + name + "Cols, []column{\n";
    for (const database::ColumnMeta& c : records->Columns) {
      const std::string value = tabulen::defaultTagValue(c);
      const bool written = tabulen::needDefaultTag(c, value);
      models += "\t\t{" + base::GoQuote(c.Name) + ", " +
                (c.PrimaryKey.value_or(false) ? "true" : "false") + ", " +
                (written ? "true" : "false") + ", " + base::GoQuote(written ? value : "") + ", " +
                base::GoQuote(c.Comment.value_or("")) + ", " + (c.ReadOnly ? "true" : "false") +
                "},\n";
    }
    models += "\t}},\n";
  }
  return models + "}\n";
}

// GORM's schema.Parse against the catalogue, and a row of every default type written and read
// back through gorm.io/driver/postgres inside a transaction that is rolled back.
std::string GoTest(const std::string& models) {
  return R"go(package dbmodel

import (
	"errors"
	"os"
	"reflect"
	"sync"
	"testing"
	"time"

	"gorm.io/driver/postgres"
	"gorm.io/gorm"
	"gorm.io/gorm/schema"

	"vantrex"
)

type column struct {
	name       string
	primaryKey bool
	hasDefault bool
	def        string
	comment    string
	readOnly   bool
}

)go" + models +
         R"go(

func TestGormReadsTheCatalogue(t *testing.T) {
	for _, m := range models {
		// A table without a primary key (a view) leaves GORM its own: a field named ID.
		keyed := false
		for _, c := range m.columns {
			keyed = keyed || c.primaryKey
		}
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
			primaryKey := c.primaryKey || (!keyed && f.Name == "ID")
			if f.DBName != c.name || f.PrimaryKey != primaryKey || f.Comment != c.comment {
				t.Errorf("%s.%s: GORM reads column %q, primary key %v, comment %q; the catalogue says %q, %v, %q",
					m.table, f.Name, f.DBName, f.PrimaryKey, f.Comment, c.name, c.primaryKey, c.comment)
			}
			if def, ok := f.TagSettings["DEFAULT"]; ok != c.hasDefault || def != c.def {
				t.Errorf("%s.%s: GORM reads the default %q (%v), want %q (%v)", m.table, f.Name, def, ok, c.def, c.hasDefault)
			}
			if f.Creatable == c.readOnly || f.Updatable == c.readOnly || !f.Readable {
				t.Errorf("%s.%s: GORM creates %v, updates %v; read-only is %v", m.table, f.Name, f.Creatable, f.Updatable, c.readOnly)
			}
			d := cols.FieldByName(f.Name)
			if !d.IsValid() {
				t.Errorf("%s.%s: no descriptor", m.table, f.Name)
			} else if got := d.Interface().(vantrex.Field).TabCol(); got != m.table+"."+c.name {
				t.Errorf("%s.%s: descriptor %q", m.table, f.Name, got)
			}
		}
	}
}

func ptr[T any](v T) *T { return &v }

// sameRow compares every field, times by the instant they name.
func sameRow(t *testing.T, what string, got, want any) {
	g, w := reflect.ValueOf(got), reflect.ValueOf(want)
	for i := 0; i < g.NumField(); i++ {
		gf, wf := g.Field(i).Interface(), w.Field(i).Interface()
		switch wv := wf.(type) {
		case time.Time:
			if !gf.(time.Time).Equal(wv) {
				t.Errorf("%s.%s: read %v, wrote %v", what, g.Type().Field(i).Name, gf, wf)
			}
			continue
		case *time.Time:
			if gv := gf.(*time.Time); (gv == nil) != (wv == nil) || (gv != nil && !gv.Equal(*wv)) {
				t.Errorf("%s.%s: read %v, wrote %v", what, g.Type().Field(i).Name, gf, wf)
			}
			continue
		}
		if !reflect.DeepEqual(gf, wf) {
			t.Errorf("%s.%s: read %#v, wrote %#v", what, g.Type().Field(i).Name, gf, wf)
		}
	}
}

var errRollBack = errors.New("roll back")

func TestRowsRoundTripThroughThePostgresDriver(t *testing.T) {
	db, err := gorm.Open(postgres.Open(os.Getenv("VX_PG_GO_DSN")), &gorm.Config{})
	if err != nil {
		t.Fatal(err)
	}
	at := time.Date(2026, 5, 6, 7, 8, 9, 123456000, time.UTC)
	day := time.Date(2026, 5, 6, 0, 0, 0, 0, time.UTC)
	err = db.Transaction(func(tx *gorm.DB) error {
		c := Customer{Email: "ann@example.com", Name: "Ann", Nickname: ptr("abcdefgh"),
			ExternalID: "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", Tags: "{a,b}", Scores: ptr("{1,2}"),
			Profile: `{"k": 1}`, Settings: ptr(`{"x":2}`), Active: true, Avatar: ptr([]byte{0, 1, 255}),
			CreatedAt: at, UpdatedAt: &at}
		if err := tx.Create(&c).Error; err != nil {
			return err
		}
		var gotCustomer Customer
		if err := tx.First(&gotCustomer, c.ID).Error; err != nil {
			return err
		}
		sameRow(t, "customers", gotCustomer, c)

		o := Order{CustomerID: c.ID, Status: "paid", Total: 12.5, Quantity: 3, Weight: ptr(float32(1.5)),
			Ratio: ptr(2.25), Tax: ptr(0.125), PlacedOn: &day, PlacedAt: ptr("12:34:56"),
			Took: ptr("01:02:03"), IP: ptr("10.0.0.1"), Note: ptr("x")}
		if err := tx.Create(&o).Error; err != nil {
			return err
		}
		if o.ID == 0 || o.Number == 0 {
			t.Errorf("orders: the server's id %d and number %d did not come back", o.ID, o.Number)
		}
		var gotOrder Order
		if err := tx.First(&gotOrder, o.ID).Error; err != nil {
			return err
		}
		o.Net = ptr(10.0) // generated by the server
		sameRow(t, "orders", gotOrder, o)

		var paid PaidOrder
		if err := tx.Where("id = ?", o.ID).First(&paid).Error; err != nil {
			return err
		}
		if paid.Total == nil || *paid.Total != 12.5 {
			t.Errorf("paid_orders: read %v", paid.Total)
		}

		e := Event{ID: 1, HappenedAt: at, Kind: "k"}
		if err := tx.Create(&e).Error; err != nil {
			return err
		}
		var gotEvent Event
		if err := tx.First(&gotEvent, "id = ?", 1).Error; err != nil {
			return err
		}
		sameRow(t, "events", gotEvent, e)

		n := OddName{ID: 7, AB: ptr("`x`"), SemiColon: "a;b", Quoted: ptr(`"q"`), Feeling: ptr("a\"b`c")}
		if err := tx.Create(&n).Error; err != nil {
			return err
		}
		var gotOdd OddName
		if err := tx.First(&gotOdd, 7).Error; err != nil {
			return err
		}
		sameRow(t, "odd_names", gotOdd, n)
		return errRollBack
	})
	if !errors.Is(err, errRollBack) {
		t.Fatal(err)
	}
}
)go";
}

// go get of GORM and its PostgreSQL driver, then go vet and go test; "" when all pass, "SKIP: "
// when the modules can't be had.
std::string VetAndTest(const std::string& dir, const std::string& go_dsn) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.cwd = dir;
  auto get =
      base::Run({"go", "get", "gorm.io/gorm@v1.31.2", "gorm.io/driver/postgres@v1.6.0"}, opts);
  if (!get || !get->failure.empty())
    return "SKIP: GORM's modules can't be had: " + (get ? get->err : get.error().message());
  auto vet = base::Run({"go", "vet", "./..."}, opts);
  if (!vet) return vet.error().message();
  if (!vet->failure.empty()) return "vet: " + vet->failure + "\n" + vet->out + vet->err;
  std::vector<std::string> env = {"VX_PG_GO_DSN=" + go_dsn};
  for (const char* name :
       {"PATH", "HOME", "GOPATH", "GOMODCACHE", "GOCACHE", "GOFLAGS", "GOPROXY"}) {
    if (!e2e::Env(name).empty()) env.push_back(std::string(name) + "=" + e2e::Env(name));
  }
  opts.env = std::move(env);
  auto test = base::Run({"go", "test", "-count=1", "./app/model/dbmodel/"}, opts);
  if (!test) return test.error().message();
  return test->failure.empty() ? "" : "test: " + test->failure + "\n" + test->out + test->err;
}

TEST_P(Postgres, ModelsBuildAndGormReadsAndWritesThemAsTheCatalogueSays) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const e2e::Outcome o = e2e::RunVantrex({"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter", ".*"},
                                         dir.path(), e2e::BaseEnv());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  // Partitions get no model; the partitioned parent, the view and the materialised view do.
  std::vector<std::string> files;
  for (const std::string& table : kTables) files.push_back(table + ".go");
  EXPECT_EQ(FilesIn(model_dir), files);
  EXPECT_NE(o.out.find("Matched 6 tables with filter \".*\"\n"), std::string::npos) << o.out;

  const std::string orders = e2e::ReadAll(model_dir + "/orders.go");
  EXPECT_NE(orders.find("const TableNameOrder = \"orders\"\n"), std::string::npos) << orders;
  const std::vector<std::string> want_orders = {
      R"x(	ID         int32      `gorm:"column:id;type:integer;primaryKey;autoIncrement:true" json:"id"`)x",
      R"x(	Number     int64      `gorm:"column:number;type:bigint;autoIncrement:true;not null" json:"number"`)x",
      R"x(	CustomerID int64      `gorm:"column:customer_id;type:bigint;not null;index:orders_customer_status,priority:1" json:"customer_id"`)x",
      R"x(	Status     string     `gorm:"column:status;type:order_status;not null;index:orders_customer_status,priority:2;default:new;comment:Where the order is" json:"status"` // Where the order is; values: "new", "paid", "shipped")x",
      R"x(	Total      float64    `gorm:"column:total;type:price;not null" json:"total"`)x",
      R"x(	Quantity   int16      `gorm:"column:quantity;type:smallint;not null;default:1" json:"quantity"`)x",
      R"x(	Weight     *float32   `gorm:"column:weight;type:real" json:"weight"`)x",
      R"x(	Ratio      *float64   `gorm:"column:ratio;type:double precision" json:"ratio"`)x",
      R"x(	Tax        *float64   `gorm:"column:tax;type:numeric(5,3)" json:"tax"`)x",
      R"x(	Net        *float64   `gorm:"column:net;type:numeric(12,2);->" json:"net"`)x",
      R"x(	PlacedOn   *time.Time `gorm:"column:placed_on;type:date" json:"placed_on"`)x",
      R"x(	PlacedAt   *string    `gorm:"column:placed_at;type:time without time zone" json:"placed_at"`)x",
      R"x(	Took       *string    `gorm:"column:took;type:interval" json:"took"`)x",
      R"x(	IP         *string    `gorm:"column:ip;type:inet" json:"ip"`)x",
      R"x(	Note       *string    `gorm:"column:note;type:character varying(40);default:it's\\; fine" json:"note"`)x",
  };
  EXPECT_EQ(FieldLines(orders), want_orders);
  const std::string customers = e2e::ReadAll(model_dir + "/customers.go");
  for (
      const char* line : {
          R"x(	ID         int64          `gorm:"column:id;type:bigint;primaryKey;autoIncrement:true" json:"id"`)x",
          R"x(	ExternalID string         `gorm:"column:external_id;type:uuid;not null;default:gen_random_uuid()" json:"external_id"`)x",
          R"x(	Tags       string         `gorm:"column:tags;type:text[];not null;default:{}" json:"tags"`)x",
          R"x(	Profile    string         `gorm:"column:profile;type:jsonb;not null;default:{}" json:"profile"`)x",
          R"x(	CreatedAt  time.Time      `gorm:"column:created_at;type:timestamp with time zone;not null;index:customers_active_created,priority:2" json:"created_at"`)x",
          R"x(	DeletedAt  gorm.DeletedAt `gorm:"column:deleted_at;type:timestamp with time zone" json:"deleted_at"`)x",
      }) {
    EXPECT_NE(customers.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                           << customers;
  }
  // The expression index has no columns to tag; the unique and the partial index do.
  EXPECT_EQ(customers.find("customers_lower_name"), std::string::npos) << customers;
  EXPECT_NE(customers.find("uniqueIndex:customers_email_key,priority:1"), std::string::npos);

  const std::string models = CatalogueModels(kTables);
  ASSERT_FALSE(models.empty());
  dir.Write("app/model/dbmodel/gorm_schema_test.go", GoTest(models));
  const std::string go_dsn =
      e2e::PgURL("scram_user", e2e::PgEnv("PASSWORD"), kDatabase,
                 "sslmode=verify-full&sslrootcert=" + e2e::PgEnv("CA") + "&search_path=shop");
  const std::string checked = VetAndTest(dir.path(), go_dsn);
  if (checked.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << checked;
  EXPECT_EQ(checked, "");
}

// A schema named by the project file, not the DSN's: its tables' constants name the schema.
TEST_P(Postgres, SchemaOfTheProjectFileIsReadAndNamed) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml", "schema = \"billing\"\n");
  const e2e::Outcome o = e2e::RunVantrex({"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter", ".*"},
                                         dir.path(), e2e::BaseEnv());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  EXPECT_EQ(FilesIn(model_dir), std::vector<std::string>{"invoices.go"});
  const std::string invoices = e2e::ReadAll(model_dir + "/invoices.go");
  EXPECT_NE(invoices.find("const TableNameInvoice = \"billing.invoices\"\n"), std::string::npos)
      << invoices;
  EXPECT_NE(invoices.find("Set((&Invoice{}).TableName(), \"id\")"), std::string::npos);

  dir.Write("vantrex.toml", "schema = \"nowhere\"\n");
  const e2e::Outcome missing = e2e::RunVantrex(
      {"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter", ".*"}, dir.path(), e2e::BaseEnv());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("ERROR failed to connect to database error=\"failed to connect with "
                             "dsn: schema \\\"nowhere\\\" does not exist\"\n"),
            std::string::npos)
      << missing.err;
  EXPECT_EQ(e2e::ReadAll(model_dir + "/invoices.go"), invoices);

  // Catalogue text never becomes code: a schema name with a quote is refused, not written.
  dir.Write("vantrex.toml", "schema = 'we\"ird'\n");
  const e2e::Outcome odd = e2e::RunVantrex({"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter", ".*"},
                                           dir.path(), e2e::BaseEnv());
  EXPECT_EQ(odd.status, 1);
  EXPECT_NE(odd.err.find("failed to connect with dsn: schema \\\"we\\\\\\\"ird\\\" can't be named "
                         "in a table-name constant"),
            std::string::npos)
      << odd.err;
  EXPECT_EQ(e2e::ReadAll(model_dir + "/invoices.go"), invoices);
}

// -check over PostgreSQL: nothing to do after a run, and what a run would change once a model
// is gone and another edited, with the directory left as it is.
TEST_P(Postgres, CheckSaysWhatARunWouldChange) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const std::vector<std::string> args = {"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter",
                                         "orders|customers"};
  std::vector<std::string> check = args;
  check.insert(check.begin(), "-check");
  ASSERT_EQ(e2e::RunVantrex(args, dir.path(), e2e::BaseEnv()).status, 0);
  const e2e::Outcome same = e2e::RunVantrex(check, dir.path(), e2e::BaseEnv());
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out.find("Would "), std::string::npos) << same.out;
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  std::filesystem::remove(model_dir + "/orders.go");
  dir.Write("app/model/dbmodel/customers.go",
            e2e::ReadAll(model_dir + "/customers.go") + "// edited\n");
  const auto before = Tree(dir.path());
  const e2e::Outcome changed = e2e::RunVantrex(check, dir.path(), e2e::BaseEnv());
  EXPECT_EQ(changed.status, 1) << changed.out << changed.err;
  EXPECT_NE(changed.out.find("Would change: app/model/dbmodel/customers.go\n"
                             "Would create: app/model/dbmodel/orders.go\n"),
            std::string::npos)
      << changed.out;
  EXPECT_TRUE(Tree(dir.path()) == before);
}

// Enum types from the enum type's labels and associations from pg_constraint, as the project
// file asks for them on MySQL.
TEST_P(Postgres, EnumTypesAndAssociationsFromTheCatalogue) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml",
            "[fields]\nenums = \"types\"\n[relations]\nbelongs_to = true\nhas_many = true\n");
  const e2e::Outcome o = e2e::RunVantrex(
      {"-dsn", e2e::PgDSN(kDatabase, "shop"), "-filter", "orders|customers|odd_names"}, dir.path(),
      e2e::BaseEnv());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  const std::string orders = e2e::ReadAll(model_dir + "/orders.go");
  for (const char* text : {"\tOrderStatusNew     OrderStatus = \"new\"\n",
                           "\tOrderStatusShipped OrderStatus = \"shipped\"\n",
                           "\tStatus     OrderStatus `gorm:\"column:status;type:order_status;",
                           "\tCustomer   *Customer   `gorm:\"foreignKey:CustomerID;references:ID\" "
                           "json:\"customer,omitempty\"`\n"}) {
    EXPECT_NE(orders.find(text), std::string::npos) << text << "\n" << orders;
  }
  EXPECT_NE(e2e::ReadAll(model_dir + "/customers.go")
                .find("\tOrders     []Order        `gorm:\"foreignKey:CustomerID;references:ID\""),
            std::string::npos);
  const std::string vet = e2e::GoVetWithGorm(dir.path());
  if (vet.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << vet;
  EXPECT_EQ(vet, "");
}

TEST_P(Postgres, LoginsTlsModesAndTheirFailures) {
  e2e::ScratchDir files;
  const std::string password = e2e::PgEnv("PASSWORD");
  const std::string port = e2e::PgEnv("PORT");
  const std::string ca = e2e::PgEnv("CA");
  files.Write("pgpass", "127.0.0.1:" + port + ":" + kDatabase + ":md5_user:" + password + "\n");
  std::filesystem::permissions(files.path() + "/pgpass", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
  files.Write("services", "[shop]\nhost=127.0.0.1\nport=" + port + "\ndbname=" + kDatabase +
                              "\nuser=pw_user\npassword=" + password + "\nsslmode=disable\n");
  const std::string kv = "host=127.0.0.1 port=" + port + " dbname=" + kDatabase + " ";
  struct Case {
    const char* name;
    std::string dsn;
    std::vector<std::string> env;
    std::string error;  // "" for a run that succeeds
    // The tables are in shop: the project file names it, unless the case is about the schema.
    bool project_schema = true;
  };
  const std::vector<Case> cases = {
      {"password, no TLS", e2e::PgURL("pw_user", password, kDatabase, "sslmode=disable"), {}, ""},
      {"md5, TLS unverified",
       e2e::PgURL("md5_user", password, kDatabase, "sslmode=require"),
       {},
       ""},
      {"scram, verify-full", e2e::PgDSN(kDatabase, ""), {}, ""},
      {"scram, verify-ca by name",
       kv + "user=tls_user password=" + password + " sslmode=verify-ca sslrootcert=" + ca,
       {},
       ""},
      {"client certificate",
       kv + "user=cert_user sslmode=verify-full sslrootcert=" + ca +
           " sslcert=" + e2e::PgEnv("CLIENT_CERT") + " sslkey=" + e2e::PgEnv("CLIENT_KEY"),
       {},
       ""},
      {"password, TLS only if the server insists",
       e2e::PgURL("pw_user", password, kDatabase, "sslmode=allow"),
       {},
       ""},
      {"system roots",
       kv + "user=scram_user password=" + password + " sslrootcert=system",
       {"SSL_CERT_FILE=" + ca},
       ""},
      {"system roots need verify-full",
       kv + "user=scram_user password=" + password + " sslrootcert=system sslmode=require",
       {"SSL_CERT_FILE=" + ca},
       "weak sslmode \\\"require\\\" may not be used with sslrootcert=system"},
      {".pgpass",
       kv + "user=md5_user sslmode=prefer",
       {"PGPASSFILE=" + files.path() + "/pgpass"},
       ""},
      {"service file", "service=shop", {"PGSERVICEFILE=" + files.path() + "/services"}, ""},
      {"PG variables", kv + "sslmode=disable", {"PGUSER=scram_user", "PGPASSWORD=" + password}, ""},
      {"wrong password",
       e2e::PgURL("scram_user", "Wr0ngSecret", kDatabase, "sslmode=disable"),
       {},
       "password authentication failed for user \\\"scram_user\\\""},
      {"TLS required, the server refuses plain",
       kv + "user=tls_user password=" + password + " sslmode=disable",
       {},
       "no encryption"},
      {"certificate of another CA",
       kv + "user=scram_user password=" + password +
           " sslmode=verify-full sslrootcert=" + e2e::PgEnv("CLIENT_CERT"),
       {},
       "certificate verify failed"},
      {"missing database",
       e2e::PgURL("pw_user", password, "vx_nowhere", "sslmode=disable"),
       {},
       "database \\\"vx_nowhere\\\" does not exist"},
      {"no schema on the search path",
       e2e::PgURL("pw_user", password, kDatabase, "sslmode=disable&search_path=nowhere"),
       {},
       "no schema to read",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    if (c.project_schema) dir.Write("vantrex.toml", "schema = \"shop\"\n");
    std::vector<std::string> env = e2e::BaseEnv();
    env.insert(env.end(), c.env.begin(), c.env.end());
    const e2e::Outcome o = e2e::RunVantrex({"-dsn", c.dsn, "-filter", "orders"}, dir.path(), env);
    const std::string model_dir = dir.path() + "/app/model/dbmodel";
    if (c.error.empty()) {
      EXPECT_EQ(o.status, 0) << o.out << o.err;
      EXPECT_EQ(FilesIn(model_dir), std::vector<std::string>{"orders.go"}) << o.out << o.err;
      continue;
    }
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(
        o.err.find("ERROR failed to connect to database error=\"failed to connect with dsn: "),
        std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(c.error), std::string::npos) << o.err;
    for (const std::string& secret : {password, std::string("Wr0ngSecret")}) {
      EXPECT_EQ((o.out + o.err).find(secret), std::string::npos) << o.out << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(model_dir));
  }
}

// The connection broken at every write of the client (its login, each pipeline), closed as a
// killed server closes it or left hanging: a clear error and the directory as it was, or a
// whole run when only the goodbye was lost.
TEST_P(Postgres, ConnectionCutOrHungAtEveryWriteEndsWholeOrChangesNothing) {
  const std::string password = e2e::PgEnv("PASSWORD");
  const auto dsn = [&](int port) {
    return "postgres://pw_user:" + password + "@127.0.0.1:" + std::to_string(port) +
           "/vx_pg_shop?sslmode=disable&search_path=shop&readTimeout=400ms";
  };
  const std::vector<std::string> args = {"-filter", "orders|customers"};
  int writes = 0;
  {
    e2e::CutProxy proxy(std::stoi(e2e::PgEnv("PORT")), 0, e2e::CutProxy::Mode::kClose);
    e2e::ScratchDir clean;
    e2e::MakeSupportModule(clean);
    std::vector<std::string> run = {"-dsn", dsn(proxy.Port())};
    run.insert(run.end(), args.begin(), args.end());
    const e2e::Outcome o = e2e::RunVantrex(run, clean.path(), e2e::BaseEnv());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    writes = proxy.Writes();
  }
  // Login, schema, the table list twice (prompt and run), the catalogue, the goodbye.
  ASSERT_GE(writes, 5);
  for (const auto mode : {e2e::CutProxy::Mode::kClose, e2e::CutProxy::Mode::kStall}) {
    int broken = 0;
    for (int at = 1; at <= writes; ++at) {
      const bool close = mode == e2e::CutProxy::Mode::kClose;
      SCOPED_TRACE((close ? "closed at write " : "hung at write ") + std::to_string(at));
      e2e::ScratchDir dir;
      e2e::MakeSupportModule(dir);
      dir.Write("app/model/dbmodel/orders.go", "package dbmodel\n\n// an older model\n");
      const auto before = Tree(dir.path());
      e2e::CutProxy proxy(std::stoi(e2e::PgEnv("PORT")), at, mode);
      std::vector<std::string> run = {"-dsn", dsn(proxy.Port())};
      run.insert(run.end(), args.begin(), args.end());
      const e2e::Outcome o = e2e::RunVantrex(run, dir.path(), e2e::BaseEnv());
      EXPECT_EQ((o.out + o.err).find(password), std::string::npos) << o.out << o.err;
      // Only the goodbye was lost, or the kernel joined two writes so that this run made fewer:
      // the run is whole. Which write is the goodbye is told by its bytes, not by its number,
      // since the kernel may split or join the writes of one run differently from another's.
      if (proxy.BrokeGoodbye() || !proxy.Broke()) {
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        continue;
      }
      ++broken;
      // A failed table list or login is the run's error (1); a failed catalogue read is the
      // generator's fatal stop (2), as on MySQL.
      EXPECT_TRUE(o.status == 1 || o.status == 2) << o.out << o.err;
      const std::string cause = close ? "server closed the connection unexpectedly"
                                      : "read timeout: the server sent nothing for 400 ms";
      // The statement's trace line (standard output) or the error record names the cause.
      EXPECT_NE((o.out + o.err).find(cause), std::string::npos) << o.out << o.err;
      EXPECT_TRUE(Tree(dir.path()) == before) << o.out << o.err;
    }
    EXPECT_GE(broken, writes - 2) << "most breaks must stop a run";
  }
}

// A catalogue of many tables is read in parts on several connections; the models are those of
// a run that reads the same tables on one.
TEST_P(Postgres, ALargeCatalogueReadInPartsGivesTheSameModels) {
  std::string sql = "CREATE TYPE mood AS ENUM ('up', 'down');\n";
  for (int t = 0; t < 1200; ++t) {
    const std::string table = "wide_" + std::to_string(t);
    sql += "CREATE TABLE " + table + " (id serial PRIMARY KEY, note text DEFAULT 'n" +
           std::to_string(t) + "', feeling mood, code varchar(" + std::to_string(t % 50 + 1) +
           ") UNIQUE);\nCOMMENT ON COLUMN " + table + ".note IS 'note of " + table + "';\n";
  }
  e2e::PgLoadOnce("vx_pg_wide", sql);
  const std::string dsn = e2e::PgURL("scram_user", e2e::PgEnv("PASSWORD"), "vx_pg_wide",
                                     "sslmode=verify-full&sslrootcert=" + e2e::PgEnv("CA"));
  e2e::ScratchDir all;
  e2e::MakeSupportModule(all);
  const e2e::Outcome whole =
      e2e::RunVantrex({"-dsn", dsn, "-filter", ".*"}, all.path(), e2e::BaseEnv());
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  EXPECT_EQ(FilesIn(all.path() + "/app/model/dbmodel").size(), 1200u);
  // A hundred of them, few enough for one connection.
  e2e::ScratchDir some;
  e2e::MakeSupportModule(some);
  const e2e::Outcome part =
      e2e::RunVantrex({"-dsn", dsn, "-filter", "wide_1[0-9][0-9]"}, some.path(), e2e::BaseEnv());
  ASSERT_EQ(part.status, 0) << part.out << part.err;
  const std::vector<std::string> files = FilesIn(some.path() + "/app/model/dbmodel");
  ASSERT_EQ(files.size(), 100u);
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(e2e::ReadAll(all.path() + "/app/model/dbmodel/" + file),
              e2e::ReadAll(some.path() + "/app/model/dbmodel/" + file));
  }
  EXPECT_NE(e2e::ReadAll(all.path() + "/app/model/dbmodel/wide_1199.go")
                .find("comment:note of wide_1199\" json:\"note\"` // note of wide_1199"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, Postgres, ::testing::Values("PG_", "PG17_"),
                         [](const auto& info) {
                           return std::string(info.param) == "PG_" ? "Debian15" : "Second17";
                         });

// A server older than the oldest supported release is refused before anything is read.
TEST(PostgresOld, ServersBefore13AreRefused) {
  const std::string port = e2e::Env("PG12_PORT");
  if (port.empty() || e2e::Env("PG12_PASSWORD").empty()) {
    GTEST_SKIP() << "no PostgreSQL 12 test server (PG12_*): run through scripts/test";
  }
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const std::string dsn = "postgres://pw_user:" + e2e::Env("PG12_PASSWORD") + "@127.0.0.1:" + port +
                          "/vantrex?sslmode=disable";
  const e2e::Outcome o =
      e2e::RunVantrex({"-dsn", dsn, "-filter", ".*"}, dir.path(), e2e::BaseEnv());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("ERROR failed to connect to database error=\"failed to connect with dsn: "
                       "PostgreSQL " +
                       e2e::Env("PG12_VERSION") +
                       " is not supported: vantrex reads PostgreSQL 13 or later\"\n"),
            std::string::npos)
      << o.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/app"));
}

}  // namespace
