#include "tabulen/imports.hpp"

#include <gtest/gtest.h>

#include "golang/parser.hpp"

namespace tabulen {
namespace {

TEST(ImportsTest, GroupsStandardLibraryFirst) {
  struct Case {
    const char* name;
    std::vector<GoImport> paths;
    const char* block;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"time alone keeps the parentheses", {"time"}, "import (\n\t\"time\"\n)"},
      {"gorm alone", {"gorm.io/gorm"}, "import (\n\t\"gorm.io/gorm\"\n)"},
      {"both, one empty line between",
       {"gorm.io/gorm", "time"},
       "import (\n\t\"time\"\n\n\t\"gorm.io/gorm\"\n)"},
      {"sorted by bytes within a group",
       {"gorm.io/gorm/schema", "time", "encoding/json", "gorm.io/datatypes", "gorm.io/gorm"},
       "import (\n\t\"encoding/json\"\n\t\"time\"\n\n\t\"gorm.io/datatypes\"\n"
       "\t\"gorm.io/gorm\"\n\t\"gorm.io/gorm/schema\"\n)"},
      {"an alias before its path, sorted by path",
       {{"null2", "gopkg.in/guregu/null.v4"}, "github.com/guregu/null/v5", "time"},
       "import (\n\t\"time\"\n\n\t\"github.com/guregu/null/v5\"\n"
       "\tnull2 \"gopkg.in/guregu/null.v4\"\n)"},
      {"dot only beyond the first element is standard",
       {"a/b.c", "x.y/z"},
       "import (\n\t\"a/b.c\"\n\n\t\"x.y/z\"\n)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ArrangeImports(c.paths), c.block);
  }
}

TEST(ImportsTest, KeepsOnlyQualifiedImports) {
  // All five imports are present in every case, so what is left over depends on the body alone.
  // The stray tab line before the closing parenthesis must vanish with the old block.
  const std::string head =
      "\npackage p\n\nimport (\n\t\"encoding/json\"\n\t\"time\"\n\n\t\"gorm.io/datatypes\"\n"
      "\t\"gorm.io/gorm\"\n\t\"gorm.io/gorm/schema\"\n\t\n)\n\n";
  struct Case {
    const char* name;
    std::string body;
    std::string imports;
  };
  const Case cases[] = {
      {"nothing used", "type T struct{ A int32 }\n", ""},
      {"time", "type T struct{ A *time.Time }\n", "import (\n\t\"time\"\n)"},
      {"gorm", "type T struct{ D gorm.DeletedAt }\n", "import (\n\t\"gorm.io/gorm\"\n)"},
      {"both", "type T struct{ A time.Time; D gorm.DeletedAt }\n",
       "import (\n\t\"time\"\n\n\t\"gorm.io/gorm\"\n)"},
      {"a comment is no use", "// json.Marshal\ntype T struct{ A int32 }\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string src = head + c.body;
    auto file = golang::ParseFile("/m/t.go", src);
    // The next line dereferences the result, so a parse failure has to end the test here.
    ASSERT_TRUE(file.has_value()) << file.error().message();
    // The empty lines around the block stay even when it goes: with no import used, four newlines
    // stand between "package p" and the body.
    EXPECT_EQ(RewriteImports(src, *file), "\npackage p\n\n" + c.imports + "\n\n" + c.body);
  }
}

}  // namespace
}  // namespace tabulen
