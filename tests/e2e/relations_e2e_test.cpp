// Enum types and associations through the built binary against MariaDB: a shop with customers,
// a profile each (has one), orders with two addresses, order items, a category tree, a key of
// two columns and ENUM columns with awkward labels. The package builds with go vet against
// GORM; GORM's schema.Parse sees every association with its keys; a Preload round trip through
// GORM's MySQL driver reads back what was inserted, and every label comes back as its constant.
// Without the keys the files are the ones a run without a project file writes; a name that
// cannot be found stops the run before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>

#include "base/strings.hpp"
#include "e2e_util.hpp"
#include "pg_server.hpp"
#include "server_runs.hpp"
#include "tree_dump.hpp"

namespace {

constexpr const char* kDb = "vx_relations_e2e";

constexpr const char* kSchema = R"sql(
CREATE TABLE customers (
  id int NOT NULL AUTO_INCREMENT, name varchar(64) NOT NULL,
  tier enum('gold','silver','') NOT NULL DEFAULT 'silver', PRIMARY KEY (id));
CREATE TABLE customer_profiles (
  id int NOT NULL AUTO_INCREMENT, customer_id int NOT NULL, bio varchar(200) NULL,
  PRIMARY KEY (id), UNIQUE KEY uq_profile_customer (customer_id),
  CONSTRAINT fk_profiles_customer FOREIGN KEY (customer_id) REFERENCES customers (id));
CREATE TABLE addresses (id int NOT NULL AUTO_INCREMENT, city varchar(64) NOT NULL, PRIMARY KEY (id));
CREATE TABLE orders (
  id int NOT NULL AUTO_INCREMENT, customer_id int NOT NULL,
  billing_address_id int NULL, shipping_address_id int NULL,
  status enum('pending','paid','in progress','in_progress','','2fa','it''s','back\\slash',
    'quo"te','!!!') NOT NULL DEFAULT 'pending',
  channel enum('web','shop') NULL,
  PRIMARY KEY (id),
  CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id),
  CONSTRAINT fk_orders_billing FOREIGN KEY (billing_address_id) REFERENCES addresses (id),
  CONSTRAINT fk_orders_shipping FOREIGN KEY (shipping_address_id) REFERENCES addresses (id));
CREATE TABLE order_items (
  id int NOT NULL AUTO_INCREMENT, order_id int NOT NULL, sku varchar(32) NOT NULL,
  qty int NOT NULL, PRIMARY KEY (id),
  CONSTRAINT fk_items_order FOREIGN KEY (order_id) REFERENCES orders (id));
CREATE TABLE order_statuses (id int NOT NULL, label varchar(32) NOT NULL, PRIMARY KEY (id));
CREATE TABLE order_status_enums (id int NOT NULL, PRIMARY KEY (id));
CREATE TABLE categories (
  id int NOT NULL AUTO_INCREMENT, parent_id int NULL, parent varchar(64) NULL,
  name varchar(64) NOT NULL, PRIMARY KEY (id),
  CONSTRAINT fk_categories_parent FOREIGN KEY (parent_id) REFERENCES categories (id));
CREATE TABLE slots (warehouse_id int NOT NULL, slot int NOT NULL, PRIMARY KEY (warehouse_id, slot));
CREATE TABLE stock (
  id int NOT NULL, warehouse_id int NOT NULL, slot int NOT NULL, customer_id int NULL,
  PRIMARY KEY (id),
  CONSTRAINT fk_stock_slot FOREIGN KEY (warehouse_id, slot) REFERENCES slots (warehouse_id, slot),
  CONSTRAINT fk_stock_customer FOREIGN KEY (customer_id) REFERENCES customers (id));
CREATE TABLE audit_log (id int NOT NULL, order_id int NULL, PRIMARY KEY (id),
  CONSTRAINT fk_audit_order FOREIGN KEY (order_id) REFERENCES orders (id));
)sql";

// Every table but audit_log (whose key to orders then gives nothing) and order_status_enums.
constexpr const char* kShop =
    "customers|customer_profiles|addresses|orders|order_items|order_statuses|categories|slots|"
    "stock";

constexpr const char* kKeys = R"toml([fields]
enums = "types"

[relations]
belongs_to = true
has_many = true
has_one = true
)toml";

const std::vector<std::string> kFiles = {"addresses.go", "categories.go",  "customer_profiles.go",
                                         "customers.go", "order_items.go", "order_statuses.go",
                                         "orders.go",    "slots.go",       "stock.go"};

class RelationsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadSchemaOnce(kDb, kSchema);
  }

  static e2e::Outcome run(const e2e::ScratchDir& dir, const std::string& filter = kShop) {
    return e2e::RunVantrex({"-filter", filter}, dir.path(), e2e::MariaDBEnv(kDb));
  }

  // A run's output with its directory as <dir> and without time stamps.
  static std::string shown(std::string text, const e2e::ScratchDir& dir) {
    for (std::size_t at = text.find(dir.path()); at != std::string::npos;
         at = text.find(dir.path(), at)) {
      text.replace(at, dir.path().size(), "<dir>");
    }
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(text, stamp, "");
  }

  static std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::string_view line : base::Split(text, '\n')) lines.emplace_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // The model files a run wrote, by name.
  static std::map<std::string, std::string> models(const e2e::ScratchDir& dir) {
    std::map<std::string, std::string> files;
    const std::string model_dir = dir.path() + "/app/model/dbmodel";
    for (const auto& entry : std::filesystem::directory_iterator(model_dir)) {
      files[entry.path().filename()] = e2e::ReadAll(entry.path());
    }
    return files;
  }
};

TEST_F(RelationsE2E, GormLoadsEveryAssociationAndEveryLabel) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml", kKeys);
  const e2e::Outcome o = run(dir);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(" foreign key fk_stock_slot of table <stock> gives no association: "
                       "composite keys are left out; write the association by hand\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("fk_audit_order"), std::string::npos) << o.err;
  const auto files = models(dir);
  std::vector<std::string> names;
  for (const auto& [name, text] : files) names.push_back(name);
  EXPECT_EQ(names, kFiles);

  const std::string& orders = files.at("orders.go");
  for (const char* text : {
           // The struct order_statuses is OrderStatus, so the column's type takes the suffix.
           "// OrderStatusEnum holds the labels of Order.Status.\ntype OrderStatusEnum string\n",
           "\tOrderStatusEnumInProgress   OrderStatusEnum = \"in progress\"\n"
           "\tOrderStatusEnumInProgress_4 OrderStatusEnum = \"in_progress\"\n"
           "\tOrderStatusEnumEmpty        OrderStatusEnum = \"\"\n"
           "\tOrderStatusEnum2Fa          OrderStatusEnum = \"2fa\"\n"
           "\tOrderStatusEnumIts          OrderStatusEnum = \"it's\"\n"
           "\tOrderStatusEnumBackSlash    OrderStatusEnum = \"back\\\\slash\"\n"
           "\tOrderStatusEnumQuoTe        OrderStatusEnum = \"quo\\\"te\"\n"
           "\tOrderStatusEnumValue10      OrderStatusEnum = \"!!!\"\n)\n",
           "\tStatus            OrderStatusEnum `gorm:\"column:status;not null;default:pending\" "
           "json:\"status\"`\n",
           "\tChannel           *OrderChannel   `gorm:\"column:channel\" json:\"channel\"`\n",
           "\tBillingAddress    *Address        `gorm:\"foreignKey:BillingAddressID;"
           "references:ID\" json:\"billing_address,omitempty\"`\n",
           "\tOrderItems        []OrderItem     `gorm:\"foreignKey:OrderID;references:ID\" "
           "json:\"order_items,omitempty\"`\n}\n",
       }) {
    EXPECT_NE(orders.find(text), std::string::npos) << text << "\n" << orders;
  }
  // The descriptor block holds the columns alone.
  const std::size_t cols = orders.find("var OrderCols = struct {");
  ASSERT_NE(cols, std::string::npos) << orders;
  EXPECT_EQ(orders.find("Customer ", cols), std::string::npos) << orders.substr(cols);
  EXPECT_EQ(orders.find("OrderItems", cols), std::string::npos) << orders.substr(cols);
  EXPECT_NE(orders.find("\tChannel vantrex.Field\n}{", cols), std::string::npos)
      << orders.substr(cols);

  dir.Write(
      "app/model/dbmodel/relations_gorm_test.go",
      e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/tests/e2e/testdata/relations_gorm_test.go"));
  const std::string got =
      e2e::GoRun(dir.path(), {"go", "get", "gorm.io/gorm@v1.31.2", "gorm.io/driver/mysql@v1.6.0"});
  if (!got.empty()) GTEST_SKIP() << "GORM or its MySQL driver can't be had: " << got;
  ASSERT_EQ(e2e::GoRun(dir.path(), {"go", "vet", "./..."}), "");
  ::setenv("VX_GORM_DSN", (e2e::Env("DSN_TCP") + kDb).c_str(), 1);
  EXPECT_EQ(
      e2e::GoRun(dir.path(), {"go", "test", "-count=1", "-v", "./app/model/dbmodel/"}).find("FAIL"),
      std::string::npos);
  const std::string test_run =
      e2e::GoRun(dir.path(), {"go", "test", "-count=1", "./app/model/dbmodel/"});
  EXPECT_EQ(test_run, "");
  ::unsetenv("VX_GORM_DSN");
}

// With nullable = "sql" a nullable foreign key is a database/sql null type and a nullable enum
// a sql.Null[T]; GORM still loads both sides of the key through them.
TEST_F(RelationsE2E, NullTypesCarryKeysAndLabels) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml",
            "[fields]\nnullable = \"sql\"\nenums = \"types\"\n[relations]\nbelongs_to = true\n"
            "has_many = true\nhas_one = true\n");
  const e2e::Outcome o = run(dir, "orders|addresses|customers|order_items|categories");
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string orders = e2e::ReadAll(dir.path() + "/app/model/dbmodel/orders.go");
  EXPECT_NE(orders.find("\tChannel           sql.Null[OrderChannel] `gorm:\"column:channel\" "),
            std::string::npos)
      << orders;
  dir.Write("app/model/dbmodel/relations_sql_gorm_test.go",
            e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) +
                         "/tests/e2e/testdata/relations_sql_gorm_test.go"));
  const std::string got =
      e2e::GoRun(dir.path(), {"go", "get", "gorm.io/gorm@v1.31.2", "gorm.io/driver/mysql@v1.6.0"});
  if (!got.empty()) GTEST_SKIP() << "GORM or its MySQL driver can't be had: " << got;
  ASSERT_EQ(e2e::GoRun(dir.path(), {"go", "vet", "./..."}), "");
  ::setenv("VX_GORM_DSN", (e2e::Env("DSN_TCP") + kDb).c_str(), 1);
  EXPECT_EQ(e2e::GoRun(dir.path(), {"go", "test", "-count=1", "./app/model/dbmodel/"}), "");
  ::unsetenv("VX_GORM_DSN");
}

// Without the keys, or with them switched off, every byte is what a run without a project file
// writes: ENUM columns stay strings and no foreign key becomes a field.
TEST_F(RelationsE2E, WithoutTheKeysTheFilesAreAsWithoutAProjectFile) {
  e2e::ScratchDir plain;
  e2e::MakeSupportModule(plain);
  const e2e::Outcome without = run(plain);
  ASSERT_EQ(without.status, 0) << without.out << without.err;
  const auto want = models(plain);
  EXPECT_NE(want.at("orders.go")
                .find("\tStatus            string  `gorm:\"column:status;not null;"
                      "default:pending\" json:\"status\"`\n"),
            std::string::npos)
      << want.at("orders.go");
  for (const auto& [name, text] : want) {
    EXPECT_EQ(text.find("foreignKey"), std::string::npos) << name;
    EXPECT_EQ(text.find(" string\n"), std::string::npos) << name;  // no type declaration
  }
  for (const char* toml :
       {"[fields]\nenums = \"strings\"\n[relations]\nbelongs_to = false\nhas_many = false\n"
        "has_one = false\n",
        "[fields]\njson = \"column\"\n"}) {
    SCOPED_TRACE(toml);
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    dir.Write("vantrex.toml", toml);
    const e2e::Outcome o = run(dir);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(models(dir), want);
    EXPECT_EQ(shown(o.out, dir), shown(without.out, plain));
    // The files' lines come in the order their work finishes.
    EXPECT_EQ(sortedLines(shown(o.err, dir)), sortedLines(shown(without.err, plain)));
  }
}

// order_statuses declares OrderStatus and order_status_enums OrderStatusEnum: the type of
// orders.status has no name left, and the run stops before it writes a model.
TEST_F(RelationsE2E, AnEnumTypeWithoutAFreeNameStopsTheRun) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml", kKeys);
  dir.Write("app/model/dbmodel/kept.go", "package dbmodel\n");
  const std::string before = tree_dump::Dump(dir.path());
  const e2e::Outcome o = run(dir, "orders|order_statuses|order_status_enums");
  EXPECT_EQ(o.status, 1) << o.out << o.err;
  EXPECT_NE(o.err.find("ERROR failed to generate models error=\"the enum type of column "
                       "\\\"orders.status\\\" cannot be named: OrderStatus is declared by table "
                       "\\\"order_statuses\\\" and OrderStatusEnum by table "
                       "\\\"order_status_enums\\\"; leave one of the tables out, or write "
                       "[fields] enums = \\\"strings\\\"\"\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(o.err.find("Start generating code."), std::string::npos) << o.err;
  EXPECT_EQ(tree_dump::Dump(dir.path()), before);
}

// The second server (go-mysql-server) and TiDB answer the foreign-key statement with the same
// keys, so the associations are MariaDB's. Both write an ENUM's labels with fewer escapes than
// MariaDB (go-mysql-server none, TiDB none for a backslash), which makes such labels ambiguous:
// that column stays a string, with a note.
TEST_F(RelationsE2E, OtherServersGiveTheSameAssociations) {
  struct Server {
    const char* name;
    const char* port;  // the variables of its start script
    const char* password;
    const char* ddl_user;       // who may create the database
    const char* type_as_shown;  // orders.status's type as the note quotes it
  };
  const Server servers[] = {
      {"go-mysql-server", "GMS_PORT", "GMS_PASSWORD", "native",
       "enum('pending','paid','in progress','in_progress','','2fa','it's','back\\\\slash',"
       "'quo\\\"te','!!!')"},
      {"TiDB", "TIDB_PORT", "TIDB_PASSWORD", "root",
       "enum('pending','paid','in progress','in_progress','','2fa','it''s','back\\\\slash',"
       "'quo\\\"te','!!!')"},
  };
  e2e::ScratchDir maria;
  e2e::MakeSupportModule(maria);
  maria.Write("vantrex.toml", kKeys);
  ASSERT_EQ(run(maria).status, 0);
  auto want = models(maria);
  want.erase("orders.go");
  int ran = 0;
  for (const Server& server : servers) {
    SCOPED_TRACE(server.name);
    if (e2e::Env(server.port).empty() || e2e::Env(server.password).empty()) continue;
    ++ran;
    const std::string ddl_user = server.ddl_user;
    e2e::ClientSays(
        {"mariadb", "--no-defaults", "-h127.0.0.1", "-P" + e2e::Env(server.port), "-u" + ddl_user},
        "DROP DATABASE IF EXISTS vx_relations_other; CREATE DATABASE "
        "vx_relations_other; USE vx_relations_other;" +
            std::string(kSchema),
        {ddl_user == "root" ? "MYSQL_PWD=" : "MYSQL_PWD=" + e2e::Env(server.password)});
    e2e::ScratchDir dir;
    e2e::MakeSupportModule(dir);
    dir.Write("vantrex.toml", kKeys);
    const e2e::Outcome o =
        e2e::RunVantrex({"-dsn",
                         "native:" + e2e::Env(server.password) +
                             "@tcp(127.0.0.1:" + e2e::Env(server.port) + ")/vx_relations_other",
                         "-filter", kShop},
                        dir.path(), e2e::BaseEnv());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.err.find(std::string(" ENUM column \"orders.status\" stays a string: its labels "
                                     "can't be read from its type \"") +
                         server.type_as_shown + "\"\n"),
              std::string::npos)
        << o.err;
    auto got = models(dir);
    EXPECT_NE(got.at("orders.go").find("\tStatus            string        `gorm:\"column:status;"),
              std::string::npos)
        << got.at("orders.go");
    got.erase("orders.go");
    EXPECT_EQ(got, want);
  }
  if (ran == 0) GTEST_SKIP() << "no second test server and no TiDB: run through scripts/test";
}

// PostgreSQL: an enum type of the schema is one Go type, declared in the first file (by table
// name) that uses it, and the foreign keys come from pg_constraint.
constexpr const char* kPgDb = "vx_relations_pg";

constexpr const char* kPgSchema = R"sql(
CREATE TYPE order_status AS ENUM ('pending', 'paid', 'in progress', '', 'it''s');
CREATE TABLE customers (id serial PRIMARY KEY, name varchar(64) NOT NULL);
CREATE TABLE customer_profiles (id serial PRIMARY KEY,
  customer_id int NOT NULL UNIQUE REFERENCES customers (id), bio text NULL);
CREATE TABLE orders (id serial PRIMARY KEY, customer_id int NOT NULL,
  status order_status NOT NULL DEFAULT 'pending',
  CONSTRAINT fk_orders_customer FOREIGN KEY (customer_id) REFERENCES customers (id));
CREATE TABLE order_items (id serial PRIMARY KEY, order_id int NOT NULL REFERENCES orders (id),
  sku varchar(32) NOT NULL, state order_status NULL);
CREATE TABLE categories (id serial PRIMARY KEY, parent_id int NULL REFERENCES categories (id),
  name varchar(64) NOT NULL);
CREATE TABLE slots (warehouse_id int NOT NULL, slot int NOT NULL, PRIMARY KEY (warehouse_id, slot));
CREATE TABLE stock (id int PRIMARY KEY, warehouse_id int NOT NULL, slot int NOT NULL,
  FOREIGN KEY (warehouse_id, slot) REFERENCES slots (warehouse_id, slot));
)sql";

TEST(RelationsPostgresE2E, OneTypePerEnumTypeAndTheKeysOfPgConstraint) {
  VX_REQUIRE_POSTGRES();
  e2e::PgLoadOnce(kPgDb, kPgSchema);
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  dir.Write("vantrex.toml", kKeys);
  const std::string dsn = e2e::PgDSN(kPgDb, "");
  const e2e::Outcome o =
      e2e::RunVantrex({"-dsn", dsn, "-filter", ".*"}, dir.path(), e2e::BaseEnv());
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find(" foreign key stock_warehouse_id_slot_fkey of table <stock> gives no "
                       "association: composite keys are left out; write the association by hand\n"),
            std::string::npos)
      << o.err;
  const std::string model_dir = dir.path() + "/app/model/dbmodel/";
  const std::string items = e2e::ReadAll(model_dir + "order_items.go");
  const std::string orders = e2e::ReadAll(model_dir + "orders.go");
  EXPECT_NE(items.find("// OrderStatus holds the labels of the enum type \"order_status\".\n"
                       "type OrderStatus string\n"),
            std::string::npos)
      << items;
  EXPECT_NE(items.find("\tOrderStatusEmpty      OrderStatus = \"\"\n"), std::string::npos) << items;
  EXPECT_EQ(orders.find("type OrderStatus"), std::string::npos) << orders;
  EXPECT_NE(orders.find("\tStatus     OrderStatus `gorm:\"column:status;type:order_status;"),
            std::string::npos)
      << orders;

  dir.Write("app/model/dbmodel/relations_pg_gorm_test.go",
            e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) +
                         "/tests/e2e/testdata/relations_pg_gorm_test.go"));
  const std::string got = e2e::GoRun(
      dir.path(), {"go", "get", "gorm.io/gorm@v1.31.2", "gorm.io/driver/postgres@v1.6.0"});
  if (!got.empty()) GTEST_SKIP() << "GORM or its PostgreSQL driver can't be had: " << got;
  ASSERT_EQ(e2e::GoRun(dir.path(), {"go", "vet", "./..."}), "");
  ::setenv("VX_GORM_DSN", dsn.c_str(), 1);
  EXPECT_EQ(e2e::GoRun(dir.path(), {"go", "test", "-count=1", "./app/model/dbmodel/"}), "");
  ::unsetenv("VX_GORM_DSN");
}

}  // namespace
