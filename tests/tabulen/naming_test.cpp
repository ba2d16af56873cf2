#include "tabulen/naming.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tabulen/naming_rules.hpp"

namespace tabulen {
namespace {

struct TableCase {
  const char* name;
  const char* singular;
  const char* struct_name;
  const char* file_base;
  const char* check_error;  // empty when the struct name is accepted
};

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
    const std::string name = structNameOf(c.name);
    EXPECT_EQ(name, c.struct_name);
    EXPECT_EQ(fileBaseNameOf(c.name), c.file_base);
    const base::Status check = checkStructName(name);
    if (std::string(c.check_error).empty()) {
      EXPECT_TRUE(check.has_value()) << check.error().message();
    } else {
      ASSERT_FALSE(check.has_value());
      EXPECT_EQ(check.error().message(), c.check_error);
    }
  }
}

TEST(NamingTest, TableNameConstant) {
  EXPECT_EQ(tableNameConstOf(structNameOf("ps_module_shop")), "TableNamePsModuleShop");
}

struct FieldCase {
  const char* column;
  const char* field;
};

TEST(NamingTest, ColumnsOfTheWorkedExamples) {
  const FieldCase cases[] = {
      {"id_module", "IDModule"}, {"id", "ID"},
      {"module_id", "ModuleID"}, {"enable_device", "EnableDevice"},
      {"uuid", "UUID"},          {"guid", "GUID"},
      {"uid", "UID"},            {"ui_theme", "UITheme"},
      {"http_url", "HTTPURL"},   {"https_only", "HTTPSOnly"},
      {"utf8_name", "UTF8Name"}, {"api_version", "APIVersion"},
      {"user_ip", "UserIP"},     {"vm_id", "VMID"},
      {"userId", "UserID"},      {"shop_urls", "ShopUrls"},
      {"ids", "Ids"},            {"id2", "Id2"},
      {"idshop", "Idshop"},      {"id_id", "IDId"},
      {"ID_MODULE", "IDMODULE"}, {"html5", "Html5"},
      {"2fa", "2Fa"},            {"order date", "OrderDate"},
      {"a-b", "A-B"},            {"my__col", "MyCol"},
      {"_id", "ID"},             {"id_", "ID"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(fieldNameOf(c.column), c.field);
  }
}

}  // namespace
}  // namespace tabulen
