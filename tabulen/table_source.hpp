// Where the generator's tables come from and where its error lines go. The generation run
// implements it over the open session, with the catalogue read ahead (vantrex/session_tables.hpp);
// the generator itself knows no session, connection or statement.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/catalogue_types.hpp"
#include "records/foreign_key_types.hpp"

namespace tabulen {

// What the catalogue says of one table, as a model is built from it.
struct TableCatalogue {
  std::vector<database::ColumnMeta> Columns;  // in column order
  std::vector<database::IndexMeta> Indexes;   // read only when there are columns
  std::string Comment;                        // "" when the table has none
  // The name the model's table-name constant holds when it is not the listed name (a
  // PostgreSQL table outside the session's default schema, schema-qualified); "" otherwise.
  std::string TableName;
};

class TableSource {
 public:
  virtual ~TableSource() = default;
  // The tables ReadTable will be asked for, in that order, so that they can be read ahead.
  virtual void ReadAhead(const std::vector<std::string>& tables) { (void)tables; }
  // Reads the table's columns, then its indexes when it has columns, then its comment; the
  // first failed read's error unchanged.
  virtual base::Result<TableCatalogue> ReadTable(const std::string& table) = 0;
  // The foreign keys of the tables' schema, for the associations between them; read once, and
  // only when associations are asked for.
  virtual base::Result<std::vector<database::ForeignKeyMeta>> ReadForeignKeys() {
    return std::vector<database::ForeignKeyMeta>{};
  }
  // Writes one of the generator's error lines, the message already formatted.
  virtual void WriteErrorLine(std::string_view message) = 0;
};

}  // namespace tabulen
