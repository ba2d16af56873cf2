// The model table of a Go test that a scratch module runs against the finished package: one
// entry per table as the catalogue of the test MariaDB reports it, for the test to compare with
// what reflect or GORM reads from the models.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "database/catalogue.hpp"
#include "database/session.hpp"
#include "e2e_util.hpp"
#include "tabulen/naming.hpp"

namespace e2e {

// The Go declaration of models, a slice of {table, model, cols, columns} with one entry per
// table of database, for a test file that declares the type column: model_prefix goes before
// the struct literal ("&" for a pointer), and column gives the fields of one column's entry.
// "" when the catalogue can't be read, the reason recorded as the calling test's failure.
inline std::string CatalogueModelTable(
    const std::string& database, const std::vector<std::string>& tables,
    const std::string& model_prefix,
    const std::function<std::string(const database::ColumnMeta&)>& column) {
  auto session = database::ConnectDSN(Env("DSN_TCP") + database);
  EXPECT_TRUE(session.has_value()) << session.error().message();
  if (!session) return "";
  std::string models =
      "var models = []struct {\n\ttable   string\n\tmodel   any\n\tcols    any\n\tcolumns "
      "[]column\n}{\n";
  for (const std::string& table : tables) {
    auto columns = database::GetTableColumns(**session, table);
    EXPECT_TRUE(columns.has_value()) << columns.error().message();
    if (!columns) return "";
    const std::string name = tabulen::structNameOf(table);
    models += "\t{" + base::GoQuote(table) + ", " + model_prefix + name + "{}, " + name +
              "Cols, []column{\n";
    for (const database::ColumnMeta& c : *columns) models += "\t\t{" + column(c) + "},\n";
    models += "\t}},\n";
  }
  return models + "}\n";
}

}  // namespace e2e
