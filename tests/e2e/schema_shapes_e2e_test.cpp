// Column shapes that real schemas hold and that once broke the finished package: a column
// whose field name is the model's method, names that coincide, names that are no Go
// identifier, and defaults and comments with characters a raw-string tag can't hold as they
// are. The whole binary runs over them; the package must build with real GORM, and a Go test
// in the scratch module reads every tag back with reflect and compares it with the catalogue.
#include <gtest/gtest.h>

#include "base/quote.hpp"
#include "catalogue_models.hpp"
#include "database/catalogue.hpp"
#include "database/session.hpp"
#include "e2e_util.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/naming.hpp"

namespace {

constexpr const char* kDatabase = "vx_shapes";

// One row per shape; the comments name the shape each column holds.
constexpr const char* kSchema = R"sql(
CREATE TABLE settings (
  id int NOT NULL AUTO_INCREMENT,
  table_name varchar(64) NOT NULL DEFAULT 'users',
  `reply-to` varchar(255) NULL,
  `max-access` int NULL,
  `2fa` tinyint(1) NOT NULL DEFAULT 0,
  `ßig` int NULL,
  `数据_id` int NULL,
  user_id int NULL,
  userId int NULL,
  secret binary(4) NOT NULL DEFAULT '\0\0\0\0',
  path varchar(64) NOT NULL DEFAULT 'C:\\temp' COMMENT 'where "files" go: C:\\temp',
  quote varchar(16) NOT NULL DEFAULT 'say "hi" `now`' COMMENT 'a `tick` here',
  crtab text NULL COMMENT 'cr\r here\tand tab',
  multi text NULL COMMENT 'line one\nline \\n two',
  PRIMARY KEY (id)
);
CREATE TABLE macs (mac_id int NOT NULL, _mac_id int NULL, PRIMARY KEY (mac_id));
CREATE VIEW mac_view AS SELECT mac_id, _mac_id FROM macs;
CREATE TABLE odd_names (`say"hi` int NULL, `back\slash` int NULL, `a``b` int NULL);
)sql";

const std::vector<std::string> kTables = {"mac_view", "macs", "odd_names", "settings"};

class SchemaShapes : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_REQUIRE_MARIADB();
    e2e::LoadSchemaOnce(kDatabase, kSchema);
  }
};

// A Go test for the model package: for every model, each field's tag as reflect reads it and
// the descriptor block's field, against the columns as the catalogue reports them.
std::string tagTest() {
  const std::string models =
      e2e::CatalogueModelTable(kDatabase, kTables, "", [](const database::ColumnMeta& c) {
        const std::string value = tabulen::defaultTagValue(c);
        const bool written = tabulen::needDefaultTag(c, value);
        return base::GoQuote(c.Name) + ", " + (written ? "true" : "false") + ", " +
               base::GoQuote(value) + ", " + base::GoQuote(c.Comment.value_or(""));
      });
  if (models.empty()) return "";
  return R"go(package dbmodel

import (
	"reflect"
	"strings"
	"testing"

	"vantrex"
)

type column struct {
	name        string
	withDefault bool
	def         string
	comment     string
}

)go" + models +
         R"go(

// The settings as a list; none of the fixture's values holds ";".
func settings(gorm string) []string { return strings.Split(gorm, ";") }

func TestTagsReadBackAsTheCatalogue(t *testing.T) {
	for _, m := range models {
		typ := reflect.TypeOf(m.model)
		cols := reflect.ValueOf(m.cols)
		if typ.NumField() != len(m.columns) || cols.NumField() != len(m.columns) {
			t.Errorf("%s: %d fields, %d descriptors, %d columns", m.table, typ.NumField(), cols.NumField(), len(m.columns))
			continue
		}
		for i, c := range m.columns {
			f := typ.Field(i)
			if got := f.Tag.Get("json"); got != c.name {
				t.Errorf("%s.%s: json %q, column %q", m.table, f.Name, got, c.name)
			}
			gorm, ok := f.Tag.Lookup("gorm")
			if !ok || !strings.HasPrefix(gorm, "column:"+c.name+";") && gorm != "column:"+c.name {
				t.Errorf("%s.%s: gorm %q does not begin with column %q", m.table, f.Name, gorm, c.name)
			}
			parts := settings(strings.SplitN(gorm, ";comment:", 2)[0])
			def := ""
			for _, p := range parts {
				if strings.HasPrefix(p, "default:") {
					def = p
				}
			}
			if want := "default:" + c.def; c.withDefault && def != want || !c.withDefault && def != "" {
				t.Errorf("%s.%s: gorm %q, default %q (written: %v)", m.table, f.Name, gorm, c.def, c.withDefault)
			}
			if c.comment != "" && !strings.HasSuffix(gorm, ";comment:"+c.comment) {
				t.Errorf("%s.%s: gorm %q, comment %q", m.table, f.Name, gorm, c.comment)
			}
			d := cols.Field(i)
			if want := m.table + "." + c.name; cols.Type().Field(i).Name != f.Name || d.Interface().(vantrex.Field).TabCol() != want {
				t.Errorf("%s.%s: descriptor %s is %q, want %q", m.table, f.Name, cols.Type().Field(i).Name, d.Interface().(vantrex.Field).TabCol(), want)
			}
		}
	}
}
)go";
}

// The struct's field lines, name and type, in order.
std::vector<std::string> fieldsOf(const std::string& file) {
  std::vector<std::string> fields;
  const std::size_t start = file.find(" struct {\n");
  const std::size_t end = file.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return fields;
  std::size_t at = start + 10;
  while (at < end) {
    const std::size_t nl = file.find('\n', at);
    const std::string line = file.substr(at, nl - at);
    at = nl + 1;
    if (line.rfind("\t", 0) != 0 || line.find('`') == std::string::npos) continue;
    const std::size_t name_end = line.find(' ', 1);
    fields.push_back(line.substr(1, name_end - 1));
  }
  return fields;
}

TEST_F(SchemaShapes, EveryModelBuildsWithGormAndItsTagsReadBack) {
  e2e::ScratchDir dir;
  e2e::MakeSupportModule(dir);
  const auto env = e2e::MariaDBEnv(kDatabase);
  const e2e::Outcome o = e2e::RunVantrex({"-filter", ".*"}, dir.path(), env);
  ASSERT_EQ(o.status, 0) << o.out << o.err;
  const std::string model_dir = dir.path() + "/app/model/dbmodel";
  for (const std::string& table : kTables) {
    EXPECT_NE(o.out.find("Cols: " + table + ".go\n"), std::string::npos) << o.out;
  }

  // Names as the naming rules make them; the method keeps its name.
  const std::string settings = e2e::ReadAll(model_dir + "/settings.go");
  EXPECT_EQ(fieldsOf(settings),
            (std::vector<std::string>{"ID", "TableName_", "ReplyTo", "MaxAccess", "X2Fa", "Xßig",
                                      "X数据ID", "UserID", "UserID_", "Secret", "Path", "Quote",
                                      "Crtab", "Multi"}))
      << settings;
  EXPECT_NE(settings.find("func (*Setting) TableName() string {"), std::string::npos);
  EXPECT_EQ(fieldsOf(e2e::ReadAll(model_dir + "/macs.go")),
            (std::vector<std::string>{"MacID", "MacID_"}));
  EXPECT_EQ(fieldsOf(e2e::ReadAll(model_dir + "/mac_view.go")),
            (std::vector<std::string>{"MacID", "MacID_"}));
  EXPECT_EQ(fieldsOf(e2e::ReadAll(model_dir + "/odd_names.go")),
            (std::vector<std::string>{"SayHi", "BackSlash", "AB"}));
  // Tag text the raw string can't hold goes in as Go escapes.
  // MariaDB reports the text default as its SQL literal (backslashes doubled); the tag holds
  // the value.
  EXPECT_NE(settings.find(R"(`gorm:"column:path;not null;default:C:\\temp;comment:where \"files\" )"
                          R"(go: C:\\temp" json:"path"`)"),
            std::string::npos)
      << settings;
  EXPECT_NE(settings.find("comment:a \\x60tick\\x60 here\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("comment:cr\\r here\\tand tab\""), std::string::npos) << settings;
  EXPECT_NE(settings.find("comment:line one\\nline \\\\n two\""), std::string::npos) << settings;

  const std::string test = tagTest();
  ASSERT_FALSE(test.empty());
  dir.Write("app/model/dbmodel/tags_test.go", test);
  const std::string vet = e2e::GoVetWithGorm(dir.path());
  if (vet.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << vet;
  ASSERT_EQ(vet, "");
  auto go_test = e2e::GoTestModelPackage(dir.path());
  ASSERT_TRUE(go_test.has_value()) << go_test.error().message();
  EXPECT_EQ(go_test->failure, "") << go_test->out << go_test->err;
}

}  // namespace
