/*
 * Checks the filter that strips the generator's own imports from a model file's text. Lines are
 * dropped only inside the first import block, which runs from a line holding just the opening to
 * one holding just the closing parenthesis; everything else must come back byte for byte.
 */
#include <gtest/gtest.h>

#include "vantrex/cleanup.hpp"

namespace vantrex {
namespace {

TEST(CleanModelContentTest, FiltersOnlyTheFirstImportBlock) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // A dropped line takes one line feed with it, even as the last line: an unclosed block holding
  // one dropped import shrinks to its opening line with no line feed after it.
  const Case cases[] = {
      {"generator imports dropped",
       "package m\n\nimport (\n\t\"time\"\n\t\"tabulen\"\n\t\"tabulen/field\"\n"
       "\tdbr \"gorm.io/plugin/dbresolver\"\n\t_ \"x/tabulen.DO\"\n)\n",
       "package m\n\nimport (\n\t\"time\"\n)\n"},
      {"second block kept", "import (\n\t\"tabulen\"\n)\nimport (\n\t\"tabulen\"\n)\n",
       "import (\n)\nimport (\n\t\"tabulen\"\n)\n"},
      {"single-line import kept", "import \"tabulen\"\nimport (\n\t\"tabulen\"\n)",
       "import \"tabulen\"\nimport ("
       "\n)"},
      {"marks outside a block kept", "var x tabulen.DO // \"tabulen\"\n",
       "var x tabulen.DO // \"tabulen\"\n"},
      {"no final line feed", "import (\n\t\"time\"\n)", "import (\n\t\"time\"\n)"},
      {"last line dropped", "import (\n\t\"tabulen\"", "import ("},
      {"carriage returns kept",
       "import (\r\n\t\"tabulen\"\r\n\t\"time\"\r\n  )  \r\n\t\"tabulen\"\r\n",
       "import (\r\n\t\"time\"\r\n  )  \r\n\t\"tabulen\"\r\n"},
      {"opening line must stand alone", "import (\"tabulen\"\n\t\"tabulen\"\n)\n",
       "import (\"tabulen\"\n\t\"tabulen\"\n)\n"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanModelContent(c.in), c.want);
  }
}

}  // namespace
}  // namespace vantrex
