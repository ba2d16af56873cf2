// Associations from foreign keys: which keys give which fields on which side, their names (two
// keys to one table, a name a column already has, the constraint's name), their tags and json
// keys, and the notes of the keys left out.
#include "tabulen/associations.hpp"

#include <gtest/gtest.h>

#include <map>

#include "model_fixture.hpp"

namespace tabulen {
namespace {

using database::ForeignKeyMeta;
using fixture::Field;

ForeignKeyMeta key(const std::string& name, const std::string& table,
                   std::vector<std::string> columns, const std::string& to,
                   std::vector<std::string> referenced = {"id"}) {
  return ForeignKeyMeta{"shop", table, name, std::move(columns), "shop", to, std::move(referenced)};
}

// The shop: customers, their profiles (one each), orders with two addresses, items, a category
// tree whose rows also name their parent, and stock on a slot with a two-column key.
std::map<std::string, ModelMeta> shop() {
  std::map<std::string, ModelMeta> m;
  m["customers"] = fixture::Model("customers", {Field("id", "int32"), Field("name", "string")});
  m["customer_profiles"] =
      fixture::Model("customer_profiles", {Field("id", "int32"), Field("customer_id", "int32")});
  m["customer_profiles"].UniqueKeys = {{"id"}, {"customer_id"}};
  m["addresses"] = fixture::Model("addresses", {Field("id", "int32")});
  m["orders"] = fixture::Model(
      "orders", {Field("id", "int32"), Field("customer_id", "int32"),
                 Field("billing_address_id", "*int32"), Field("shipping_address_id", "*int32")});
  m["order_items"] =
      fixture::Model("order_items", {Field("id", "int32"), Field("order_id", "int32")});
  m["categories"] = fixture::Model(
      "categories",
      {Field("id", "int32"), Field("parent_id", "*int32"), Field("parent", "string")});
  m["slots"] = fixture::Model("slots", {Field("warehouse_id", "int32"), Field("slot", "int32")});
  m["stock"] = fixture::Model(
      "stock", {Field("id", "int32"), Field("warehouse_id", "int32"), Field("slot", "int32")});
  return m;
}

const std::vector<ForeignKeyMeta> kShopKeys = {
    key("fk_orders_shipping", "orders", {"shipping_address_id"}, "addresses"),
    key("fk_orders_customer", "orders", {"customer_id"}, "customers"),
    key("fk_orders_billing", "orders", {"billing_address_id"}, "addresses"),
    key("fk_profile_customer", "customer_profiles", {"customer_id"}, "customers"),
    key("fk_categories_parent", "categories", {"parent_id"}, "categories"),
    key("fk_stock_slot", "stock", {"warehouse_id", "slot"}, "slots", {"warehouse_id", "slot"}),
    key("fk_orders_audit", "orders", {"customer_id"}, "audit_log"),  // not in the run
    // as MySQL may report it: the referenced column as the key's definition wrote it
    key("fk_items_order", "order_items", {"order_id"}, "orders", {"ID"}),
};

// Each association field as "Struct.Name Type `tags`", in struct and field order.
std::vector<std::string> associations(std::map<std::string, ModelMeta>& models,
                                      std::vector<std::string>* notes,
                                      const FieldOptions& options) {
  std::vector<ModelMeta*> sorted;
  for (auto& [table, meta] : models) sorted.push_back(&meta);
  *notes = AddAssociations(sorted, kShopKeys, options);
  std::vector<std::string> out;
  for (const ModelMeta* meta : sorted) {
    for (const ModelField& f : meta->Fields) {
      if (f.ColumnName.empty())
        out.push_back(meta->ModelStructName + "." + f.Name + " " + f.Type + " `" + f.Tags() + "`");
    }
  }
  return out;
}

FieldOptions every() {
  FieldOptions o;
  o.Relations = {true, true, true};
  return o;
}

TEST(AddAssociations, EveryKindOfKeyOnBothSides) {
  auto models = shop();
  std::vector<std::string> notes;
  EXPECT_EQ(
      associations(models, &notes, every()),
      (std::vector<std::string>{
          "Address.OrdersByBillingAddress []Order `gorm:\"foreignKey:BillingAddressID;"
          "references:ID\" json:\"orders_by_billing_address,omitempty\"`",
          "Address.OrdersByShippingAddress []Order `gorm:\"foreignKey:ShippingAddressID;"
          "references:ID\" json:\"orders_by_shipping_address,omitempty\"`",
          "Category.ParentRef *Category `gorm:\"foreignKey:ParentID;references:ID\" "
          "json:\"parent_ref,omitempty\"`",
          "Category.Categories []Category `gorm:\"foreignKey:ParentID;references:ID\" "
          "json:\"categories,omitempty\"`",
          "CustomerProfile.Customer *Customer `gorm:\"foreignKey:CustomerID;references:ID\" "
          "json:\"customer,omitempty\"`",
          "Customer.CustomerProfile *CustomerProfile `gorm:\"foreignKey:CustomerID;"
          "references:ID\" json:\"customer_profile,omitempty\"`",
          "Customer.Orders []Order `gorm:\"foreignKey:CustomerID;references:ID\" "
          "json:\"orders,omitempty\"`",
          "OrderItem.Order *Order `gorm:\"foreignKey:OrderID;references:ID\" "
          "json:\"order,omitempty\"`",
          "Order.BillingAddress *Address `gorm:\"foreignKey:BillingAddressID;references:ID\" "
          "json:\"billing_address,omitempty\"`",
          "Order.Customer *Customer `gorm:\"foreignKey:CustomerID;references:ID\" "
          "json:\"customer,omitempty\"`",
          "Order.ShippingAddress *Address `gorm:\"foreignKey:ShippingAddressID;references:ID\" "
          "json:\"shipping_address,omitempty\"`",
          "Order.OrderItems []OrderItem `gorm:\"foreignKey:OrderID;references:ID\" "
          "json:\"order_items,omitempty\"`",
      }));
  EXPECT_EQ(notes, std::vector<std::string>{
                       "foreign key fk_stock_slot of table <stock> gives no association: "
                       "composite keys are left out; write the association by hand"});
}

TEST(AddAssociations, EachSwitchAlone) {
  struct Case {
    const char* name;
    RelationOptions relations;
    std::size_t fields;
  };
  const Case cases[] = {
      {"belongs_to", {true, false, false}, 6},
      {"has_many", {false, true, false}, 5},
      {"has_one", {false, false, true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto models = shop();
    std::vector<std::string> notes;
    FieldOptions o;
    o.Relations = c.relations;
    EXPECT_EQ(associations(models, &notes, o).size(), c.fields);
  }
}

// Names a struct already has move on to the suffix, then to the constraint's name; with none
// left the key is a note. The json key keeps clear of the columns' keys, in camel case too.
TEST(AddAssociations, TakenNamesAndJsonKeys) {
  std::map<std::string, ModelMeta> models;
  models["customers"] = fixture::Model(
      "customers", {Field("id", "int32"), Field("orders", "int32"), Field("orders_ref", "int32")});
  models["orders"] = fixture::Model(
      "orders", {Field("id", "int32"), Field("customer", "int32"), Field("customer_ref", "int32"),
                 Field("customer_id", "int32"), Field("customerId", "int32"),
                 Field("fk_orders_customer", "int32")});
  std::vector<ModelMeta*> sorted = {&models["customers"], &models["orders"]};
  FieldOptions o = every();
  o.Json = JsonStyle::Camel;
  const auto notes = AddAssociations(
      sorted, {key("fk_orders_customer", "orders", {"customer_id"}, "customers")}, o);
  EXPECT_EQ(notes, std::vector<std::string>{
                       "foreign key fk_orders_customer of table <orders> gives no association: "
                       "Order has fields named Customer, CustomerRef, FkOrdersCustomer already"});
  ASSERT_EQ(models["customers"].Fields.size(), 4u);
  EXPECT_EQ(models["customers"].Fields[3].Name, "FkOrdersCustomer");
  EXPECT_EQ(models["customers"].Fields[3].Tags(),
            "gorm:\"foreignKey:CustomerID;references:ID\" json:\"fkOrdersCustomer,omitempty\"");
}

// GORM decides belongs to against has one by where it finds the foreign key's field: a key
// whose field the referenced model has too, and the has one of a unique self-reference, would
// be read the other way round, so they are left out.
TEST(AddAssociations, WhatGormWouldReadOtherwiseIsLeftOut) {
  std::map<std::string, ModelMeta> models;
  models["customers"] =
      fixture::Model("customers", {Field("id", "int32"), Field("account_id", "int32")});
  models["orders"] = fixture::Model("orders", {Field("id", "int32"), Field("account_id", "int32")});
  models["nodes"] = fixture::Model("nodes", {Field("id", "int32"), Field("next_id", "*int32")});
  models["nodes"].UniqueKeys = {{"id"}, {"next_id"}};
  std::vector<ModelMeta*> sorted = {&models["customers"], &models["nodes"], &models["orders"]};
  const auto notes =
      AddAssociations(sorted,
                      {key("fk_orders_account", "orders", {"account_id"}, "customers", {"id"}),
                       key("fk_nodes_next", "nodes", {"next_id"}, "nodes")},
                      every());
  EXPECT_EQ(notes,
            (std::vector<std::string>{
                "foreign key fk_nodes_next of table <nodes> gives no association: the has one of "
                "a self-reference is left out, since GORM reads it as belongs to",
                "foreign key fk_orders_account of table <orders> gives no association: Customer "
                "has a field AccountID too, so GORM would read Order's pointer as has one"}));
  // The self-reference keeps its belongs to, the other key its has many.
  EXPECT_EQ(models["nodes"].Fields.back().Name, "Next");
  EXPECT_EQ(models["customers"].Fields.back().Name, "Orders");
}

}  // namespace
}  // namespace tabulen
