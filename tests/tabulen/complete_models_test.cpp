// Completing the models once every table is registered: the foreign keys are read once, and
// only when associations are asked for; a failed read stops the run without a file; the files'
// work waits for the names, and the written files hold the associations and enum types.
#include <gtest/gtest.h>

#include <filesystem>

#include "tabulen/generator.hpp"
#include "tests/tabulen/generator_fixture.hpp"

namespace tabulen {
namespace {

database::ColumnMeta intColumn(const std::string& name, bool primary = false) {
  database::ColumnMeta c;
  c.Name = name;
  c.DataType = "int";
  c.ColumnType = "int";
  c.Nullable = false;
  c.PrimaryKey = primary;
  c.ScanKind = database::ScanKind::Integer;
  return c;
}

// Two tables, orders referring to customers; orders has an ENUM column.
class ShopSource : public TableSource {
 public:
  base::Result<TableCatalogue> ReadTable(const std::string& table) override {
    TableCatalogue t;
    t.Columns = {intColumn("id", true)};
    if (table == "orders") {
      t.Columns.push_back(intColumn("customer_id"));
      database::ColumnMeta status = intColumn("status");
      status.DataType = "enum";
      status.ColumnType = "enum('new','paid')";
      status.ScanKind = database::ScanKind::String;
      t.Columns.push_back(status);
    }
    return t;
  }
  base::Result<std::vector<database::ForeignKeyMeta>> ReadForeignKeys() override {
    ++key_reads;
    if (!fail.empty()) return base::Fail(fail);
    return std::vector<database::ForeignKeyMeta>{
        {"shop", "orders", "fk_orders_customer", {"customer_id"}, "shop", "customers", {"id"}}};
  }
  void WriteErrorLine(std::string_view message) override { lines += std::string(message) + "\n"; }

  int key_reads = 0;
  std::string fail;
  std::string lines;
};

class CompleteModelsTest : public fixture::ScratchTest {
 protected:
  fixture::Outcome run(const FieldOptions& fields, bool complete_first = true) {
    Config c = config();
    c.Fields = fields;
    auto g = fixture::MakeGenerator(c);
    g->UseDB(&source_);
    return fixture::Capture([&]() -> base::Status {
      for (const char* table : {"orders", "customers"}) {
        if (auto m = g->GenerateModel(table); !m) return base::Fail(m.error());
      }
      if (complete_first) {
        if (auto s = g->CompleteModels(); !s) return s;
      }
      return g->Execute();
    });
  }

  std::string orders() const { return fixture::ReadFile(modelDir() + "/orders.gen.go"); }

  ShopSource source_;
};

TEST_F(CompleteModelsTest, KeysAreReadOnceAndOnlyForAssociations) {
  FieldOptions enums;
  enums.Enums = EnumStyle::Types;
  const fixture::Outcome plain = run(enums);
  ASSERT_EQ(plain.stop, "") << plain.out << plain.err;
  EXPECT_EQ(source_.key_reads, 0);
  EXPECT_NE(orders().find("\tStatus     OrderStatus `gorm:\"column:status;not null\" "
                          "json:\"status\"`\n"),
            std::string::npos)
      << orders();

  FieldOptions both = enums;
  both.Relations.BelongsTo = true;
  both.Relations.HasMany = true;
  const fixture::Outcome related = run(both, /*complete_first=*/false);
  ASSERT_EQ(related.stop, "") << related.out << related.err;
  EXPECT_EQ(source_.key_reads, 1);
  EXPECT_NE(orders().find("\tCustomer   *Customer   `gorm:\"foreignKey:CustomerID;"
                          "references:ID\" json:\"customer,omitempty\"`\n"),
            std::string::npos)
      << orders();
  EXPECT_NE(fixture::ReadFile(modelDir() + "/customers.gen.go")
                .find("\tOrders []Order `gorm:\"foreignKey:CustomerID;references:ID\" "
                      "json:\"orders,omitempty\"`\n"),
            std::string::npos);
}

TEST_F(CompleteModelsTest, AFailedKeyReadStopsBeforeAnyFile) {
  source_.fail = "Error 1142 (42000): SELECT command denied";
  FieldOptions related;
  related.Relations.HasOne = true;
  // Through the run: a plain error, no error line.
  const fixture::Outcome o = run(related);
  EXPECT_EQ(o.stop, "not a fatal stop: failed to read foreign keys: " + source_.fail);
  EXPECT_EQ(source_.lines, "");
  EXPECT_FALSE(std::filesystem::exists(modelDir()));
  // Execute alone makes it the generator's fatal stop, after its error line.
  const fixture::Outcome fatal = run(related, /*complete_first=*/false);
  EXPECT_EQ(fatal.stop, "generate model struct fail");
  EXPECT_EQ(source_.lines,
            "generate model struct fail: failed to read foreign keys: " + source_.fail + "\n");
  EXPECT_FALSE(std::filesystem::exists(modelDir()));
}

}  // namespace
}  // namespace tabulen
