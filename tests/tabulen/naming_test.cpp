/*
 * Covers the way from database names to Go names. A table name is made singular, title-cased and
 * run through the initialism passes to give the struct name, which is then checked; its file name
 * comes from the plural as it stands, in lower case. A column name skips the singular step, and
 * further functions turn the result into an exported identifier and make it unique within its
 * struct. JSON keys start again from the column names and follow rules of their own.
 */
#include "tabulen/naming.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/tabulen/text_cases.hpp"

namespace tabulen {
namespace {

// One table name with the result of each step, so a failure shows which step went wrong.
struct TableCase {
  const char* name;
  const char* singular;
  const char* struct_name;
  const char* file_base;
  const char* check_error;  // empty when the struct name is accepted
};

// Take "api_keys": singular "api_key", title-cased to "ApiKey", then "APIKey" after the initialism
// pass. Underscores separate words and disappear, so "PS_ORDERS" ends as "PSORDER" with its
// capitals kept. Hyphens survive, which is why "order-items" gives a struct name that the check
// turns down. Only the end of a name is made singular here: "ps_orders_history" stays.
TEST(NamingTest, TablesOfTheWorkedExamples) {
  const TableCase cases[] = {
      {"ps_module_shop", "ps_module_shop", "PsModuleShop", "ps_module_shop", ""},
      {"ps_orders", "ps_order", "PsOrder", "ps_orders", ""},
      {"ps_categories", "ps_category", "PsCategory", "ps_categories", ""},
      {"ps_addresses", "ps_address", "PsAddress", "ps_addresses", ""},
      {"ps_address", "ps_address", "PsAddress", "ps_address", ""},
      {"api_keys", "api_key", "APIKey", "api_keys", ""},
      {"shop_urls", "shop_url", "ShopURL", "shop_urls", ""},
      {"people", "person", "Person", "people", ""},
      {"meta_data", "meta_datum", "MetaDatum", "meta_data", ""},
      {"ps_news", "ps_news", "PsNews", "ps_news", ""},
      {"species", "species", "Species", "species", ""},
      {"ps_species", "ps_specy", "PsSpecy", "ps_species", ""},
      {"ps_databases", "ps_database", "PsDatabase", "ps_databases", ""},
      {"ps_bases", "ps_basis", "PsBasis", "ps_bases", ""},
      {"ps_orders_history", "ps_orders_history", "PsOrdersHistory", "ps_orders_history", ""},
      {"PS_ORDERS", "PS_ORDER", "PSORDER", "ps_orders", ""},
      {"Orders", "Order", "Order", "orders", ""},
      {"_tmp", "_tmp", "Tmp", "_tmp", ""},
      {"2fa_codes", "2fa_code", "2FaCode", "2fa_codes", "model name must be initial capital"},
      {"order-items", "order-item", "Order-Item", "order-items",
       "model name cannot contains invalid character"},
      // A name that singularises to nothing leaves no type to declare.
      {"s", "", "", "s", "model name cannot contains invalid character"},
      {"S", "", "", "s", "model name cannot contains invalid character"},
      {"_", "_", "", "_", "model name cannot contains invalid character"},
      // Letters outside ASCII never make a valid struct name.
      {"ÉtéS", "Été", "Été", "étés", "model name cannot contains invalid character"},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(singularOf(c.name), c.singular);
    // Takes the raw table name and makes it singular itself, so callers must not do that
    // beforehand.
    const std::string name = structNameOf(c.name);
    EXPECT_EQ(name, c.struct_name);
    // Also from the raw table name: "people" gives the struct Person but the file base "people".
    EXPECT_EQ(FileBaseNameOf(c.name), c.file_base);
    const base::Status check = checkStructName(name);
    if (std::string(c.check_error).empty()) {
      // The message is evaluated only when the expectation fails, that is, when there is an error
      // to read.
      EXPECT_TRUE(check.has_value()) << check.error().message();
    } else {
      // There is no error to read on success, so the test must end here if the name was accepted.
      ASSERT_FALSE(check.has_value());
      EXPECT_EQ(check.error().message(), c.check_error);
    }
  }
}

// The constant is built on the struct name, not on the table name, so it changes whenever the
// singular rules change the struct.
TEST(NamingTest, TableNameConstant) {
  EXPECT_EQ(TableNameConstOf(structNameOf("ps_module_shop")), "TableNamePsModuleShop");
}

// Shared by two tests: first for the title-cased name, later for the identifier made from it.
struct FieldCase {
  const char* column;
  const char* field;
};

// No singular step here: the table "shop_urls" ends in "ShopURL", the column "shop_urls" in
// "ShopUrls". An initialism counts only as a whole word, so "ids", "id2" and "idshop" keep "Id".
// In "id_id" just the first is raised, for the reason the next test goes into. Characters such as
// the hyphen in "a-b" are still there at this stage.
TEST(NamingTest, ColumnsOfTheWorkedExamples) {
  const FieldCase cases[] = {
      {"id_module", "IDModule"},
      {"id", "ID"},
      {"module_id", "ModuleID"},
      {"enable_device", "EnableDevice"},
      {"uuid", "UUID"},
      {"guid", "GUID"},
      {"uid", "UID"},
      {"ui_theme", "UITheme"},
      {"http_url", "HTTPURL"},
      {"https_only", "HTTPSOnly"},
      {"utf8_name", "UTF8Name"},
      {"api_version", "APIVersion"},
      {"user_ip", "UserIP"},
      {"vm_id", "VMID"},
      {"userId", "UserID"},
      {"shop_urls", "ShopUrls"},
      {"ids", "Ids"},
      {"id2", "Id2"},
      {"idshop", "Idshop"},
      {"id_id", "IDId"},
      {"ID_MODULE", "IDMODULE"},
      {"html5", "Html5"},
      {"2fa", "2Fa"},
      {"order date", "OrderDate"},
      {"a-b", "A-B"},
      {"my__col", "MyCol"},
      {"_id", "ID"},
      {"id_", "ID"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(fieldNameOf(c.column), c.field);
  }
}

// A pass matches the word plus the character after it, which must be an upper-case letter, an
// underscore or the end. That character is used up by the match. In "IdIdId" the first match takes
// "IdI", the second word has lost its "I" and stays, and the third matches again: "IDIdID".
// Different initialisms have separate passes, so "VmId" becomes "VMID" in full. A digit after the
// word blocks the match, but in "Utf8" the digit belongs to the word.
TEST(NamingTest, InitialismPasses) {
  expectAll(exportedName, {
                              {"before an upper-case letter", "IdModule", "IDModule"},
                              {"no overlap", "IdId", "IDId"},
                              {"no overlap, three", "IdIdId", "IDIdID"},
                              {"later pass sees an earlier one", "VmId", "VMID"},
                              {"HTTP leaves HTTPS to its own pass", "Https", "HTTPS"},
                              {"HTTP before a word", "HttpServer", "HTTPServer"},
                              {"not before a lower-case letter", "Httpserver", "Httpserver"},
                              {"chain of passes", "XmlHttpRequest", "XMLHTTPRequest"},
                              {"UI before an upper-case D", "UiD", "UID"},
                              {"two words", "json_api", "JSONAPI"},
                              {"already upper case", "HTTPURL", "HTTPURL"},
                              {"digit in the word", "Utf8", "UTF8"},
                              {"digit after the word", "Ip6", "Ip6"},
                          });
}

// Only the first letter of a word is raised; the rest is left alone. A dot, an apostrophe or a
// colon between two letters does not end the word, but two in a row do: "a.b" gives "A.b", "a..b"
// gives "A..B". Other punctuation breaks words and stays in the name, whereas spaces break words
// and are removed. A digit within a word starts nothing, while a letter after a leading digit is
// raised.
TEST(NamingTest, TitleCasingByCharacterClass) {
  expectAll(exportedName, {
                              {"rest of a word keeps its case", "userName", "UserName"},
                              {"digit does not open a word", "x2y", "X2y"},
                              {"digit first", "2fa", "2Fa"},
                              {"one mid-word character", "a.b", "A.b"},
                              {"two mid-word characters", "a..b", "A..B"},
                              {"mixed mid-word pair", "a':b", "A':B"},
                              {"apostrophe", "it's", "It's"},
                              {"colon", "a:b", "A:b"},
                              {"comma breaks", "a,b", "A,B"},
                              {"hyphen breaks", "a-b", "A-B"},
                              {"caret breaks", "a^b", "A^B"},
                              {"tab breaks", "a\tb", "A\tB"},
                              {"spaces go", " order  date ", "OrderDate"},
                              {"upper case kept", "PS_ORDER", "PSORDER"},
                          });
}

// Word starts get their title case, which for "ǆ" is "ǅ" and not the upper-case form. A letter
// without case counts as a break, so the "x" after it is raised. The case with the invalid byte is
// split into two literals because "ab" would otherwise be read as further digits of the hex
// escape.
TEST(NamingTest, TitleCasingOutsideAscii) {
  expectAll(fieldNameOf, {
                             {"accented letter", "été_prévu", "ÉtéPrévu"},
                             {"title case differs from upper case", "ǆemal", "ǅemal"},
                             {"sharp s keeps its simple mapping", "ßa", "ßa"},
                             {"greek", "όνομα_πελάτη", "ΌνομαΠελάτη"},
                             {"cyrillic", "имя_id", "ИмяID"},
                             {"combining mark continues", "e\u0301cole_x", "E\u0301coleX"},
                             {"han breaks", "数据_id", "数据ID"},
                             {"han then letter", "数x", "数X"},
                             {"uncased letter does not open a word", "عربيx", "عربيX"},
                             {"non-ascii digit does not open", "٣a", "٣A"},
                             {"right single quote is mid-word", "l\u2019été", "L\u2019été"},
                             {"two of them break", "a\u2019\u2019b", "A\u2019\u2019B"},
                             {"middle dot is mid-word", "l\u00b7la", "L\u00b7la"},
                             {"no-break space breaks", "a\u00a0b", "A\u00a0B"},
                             {"ideographic space breaks", "a\u3000b", "A\u3000B"},
                             {"invalid byte kept, breaks",
                              "\xff"
                              "ab",
                              "\xff"
                              "Ab"},
                         });
}

// Columns whose field names Go would not accept or export, made into exported identifiers.
TEST(NamingTest, FieldNamesBecomeExportedIdentifiers) {
  // The order of the steps shows in the results. Words are raised before characters are dropped,
  // so "a-b" goes through "A-B" to "AB", while "a.b" goes through "A.b" to "Ab". The first
  // character is judged after the dropping: "-2fa" becomes "-2Fa", then "2Fa", and only then gets
  // its "X". If nothing is left, the "X" is the whole name.
  const FieldCase cases[] = {
      // Already fine: unchanged.
      {"id_module", "IDModule"},
      {"userId", "UserID"},
      {"été_prévu", "ÉtéPrévu"},
      {"имя_id", "ИмяID"},
      // Characters an identifier can't hold are dropped.
      {"max-access", "MaxAccess"},
      {"a-b", "AB"},
      {"a.b", "Ab"},
      {"reply-to", "ReplyTo"},
      {"it's", "Its"},
      {"a\tb", "AB"},
      {"price ($)", "Price"},
      {"e\u0301cole_x", "EcoleX"},  // a combining mark is no letter
      {"a\u00a0b", "AB"},
      {"\xff"
       "ab",
       "Ab"},
      // Not exported: "X" in front.
      {"2fa", "X2Fa"},
      {"-", "X"},
      {"", "X"},
      {"$", "X"},
      {"ßa", "Xßa"},           // lower case, and its title case is itself
      {"ǆemal", "Xǅemal"},     // title case is no upper case for Go
      {"数据_id", "X数据ID"},  // uncased letter
      {"عربيx", "XعربيX"},     // uncased letter
      {"٣a", "X٣A"},           // a decimal digit outside ASCII
      {"-2fa", "X2Fa"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.column);
    // ExportedIdentifierOf expects the title-cased name; it works on one name and knows nothing of
    // its neighbours.
    EXPECT_EQ(ExportedIdentifierOf(fieldNameOf(c.column)), c.field);
  }
}

// Names are handed out in column order and the first to ask keeps its name. A later one gets
// underscores until it is free: "mac_id", "_mac_id" and "mac_id_" all give "MacID", so they end as
// "MacID", "MacID_" and "MacID__". "TableName" is taken from the start, since Go does not allow a
// field and a method of the same name on one struct. Clashes are judged on the finished
// identifiers, after dropped characters and the "X" prefix.
TEST(NamingTest, FieldNamesAreUniqueInTheirStruct) {
  const struct {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> fields;
  } cases[] = {
      {"distinct names unchanged", {"id", "name", "shop_id"}, {"ID", "Name", "ShopID"}},
      {"the model's method", {"table_name", "id"}, {"TableName_", "ID"}},
      {"later one of two gets the suffix", {"user_id", "userId"}, {"UserID", "UserID_"}},
      {"underscores at the ends", {"mac_id", "_mac_id", "mac_id_"}, {"MacID", "MacID_", "MacID__"}},
      {"clash after dropping characters", {"reply_to", "reply-to"}, {"ReplyTo", "ReplyTo_"}},
      {"clash with the method after a suffix",
       {"table_name", "tableName"},
       {"TableName_", "TableName__"}},
      {"clash after the X prefix", {"x2_fa", "2fa"}, {"X2Fa", "X2Fa_"}},
      {"two columns that give X", {"-", "$", "x"}, {"X", "X_", "X__"}},
      {"no columns", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StructFieldNamesOf(c.columns), c.fields);
  }
}

// encoding/json reads a key up to its first comma and skips a field tagged "-".
TEST(NamingTest, JSONKeysThatEncodingJSONReadsAsTheirOwn) {
  // Unlike field names, a column whose name can serve as its key always keeps it, wherever it
  // stands in the list; only changed keys give way. With "x,y", "x_y," and "x_y_", the last owns
  // "x_y_". The first becomes "x_y", which is free, and the second would become "x_y_", so it
  // moves on to "x_y__". Left as they were, "x,y" and "x,z" would both be read as "x".
  const struct {
    const char* name;
    std::vector<std::string> columns;
    std::vector<std::string> keys;
  } cases[] = {
      {"names are their own keys",
       {"id", "ID_x", "a b", "a;b", "-x", "it's"},
       {"id", "ID_x", "a b", "a;b", "-x", "it's"}},
      {"commas become underscores", {"x,y", ",z", "a,,b"}, {"x_y", "_z", "a__b"}},
      {"two cut to one key", {"x,y", "x,z", "x"}, {"x_y", "x_z", "x"}},
      {"a changed key makes way for a name", {"x,y", "x_y"}, {"x_y_", "x_y"}},
      {"changed keys after each other", {"x,y", "x_y,", "x_y_"}, {"x_y", "x_y__", "x_y_"}},
      {"a dash alone", {"-", "a"}, {"-,", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StructJSONKeysOf(c.columns), c.keys);
  }
}

TEST(NamingTest, FileBaseNameUsesSimpleLowerCase) {
  expectAll(FileBaseNameOf, {
                                {"ascii", "PS_Orders", "ps_orders"},
                                {"accented", "ÉTÉS", "étés"},
                                {"sigma has no final form", "ΣΑΣ", "σασ"},
                                {"dotted capital I", "\u0130D", "id"},
                                {"kelvin sign", "\u212a", "k"},
                            });
}

// A name the go tool would leave out of a build, or build only on some systems, gets "model".
TEST(NamingTest, ModelFileNamesStayInEveryBuild) {
  // A suffix moves the critical element away from the end, and a prefix hides a leading underscore
  // or dot; "_test" needs both. System names are looked for only before the first dot, so
  // "a_linux.b" gets its suffix there, while "_test" counts at the very end, which is why
  // "a_linux.b_test" gets two. "linux" alone is harmless because a constraint needs an underscore
  // before it.
  expectAll(
      ModelFileNameOf,
      {
          {"ordinary names as they are", "PS_Orders", "ps_orders"},
          {"a system name alone is no constraint", "Linux", "linux"},
          {"middle elements are no constraint", "linux_backups", "linux_backups"},
          {"near misses", "job_tests", "job_tests"},
          {"test file", "job_test", "job_test_model"},
          {"GOOS", "maintenance_windows", "maintenance_windows_model"},
          {"GOARCH", "build_arm64", "build_arm64_model"},
          {"GOOS and GOARCH", "Backup_Linux_AMD64", "backup_linux_amd64_model"},
          {"GOOS and test", "x_linux_test", "x_linux_test_model"},
          {"unknown system", "x_beos", "x_beos"},
          {"leading underscore", "_migrations", "model_migrations"},
          {"leading underscore and test", "_test", "model_test_model"},
          {"leading dot", ".x", "model.x"},
          {"constraint before a dot", "a_linux.b", "a_linux_model.b"},
          {"constraint before a dot and test", "a_linux.b_test", "a_linux_model.b_test_model"},
      });
}

// Two tests run in a fixed order, and a name that fails both, such as "2-fa", reports the first.
// An underscore is an allowed character but no capital, so "_Tmp" fails the second test. The empty
// name fails the first.
TEST(NamingTest, StructNameCheckOrder) {
  const struct {
    const char* name;
    const char* error;
  } cases[] = {
      {"order-item", "model name cannot contains invalid character"},
      {"Order.Item", "model name cannot contains invalid character"},
      {"2FaCode", "model name must be initial capital"},
      {"_Tmp", "model name must be initial capital"},
      {"tmp", "model name must be initial capital"},
      // The character test comes first.
      {"2-fa", "model name cannot contains invalid character"},
      {"Été", "model name cannot contains invalid character"},
      {"", "model name cannot contains invalid character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const base::Status check = checkStructName(c.name);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(check.error().message(), c.error);
  }
  // Digits and underscores are fine after the first letter.
  EXPECT_TRUE(checkStructName("Order_2").has_value());
}

}  // namespace
}  // namespace tabulen
