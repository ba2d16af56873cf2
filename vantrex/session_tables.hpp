// The generator's tables, read from the open session: the catalogue of each table on one
// connection, the upcoming tables read ahead on a few more, and the generator's error lines
// through the session's logger. The lines and traces name the run's call into the generator,
// which the run sets before each call.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"
#include "tabulen/table_source.hpp"
#include "vantrex/catalogue_read_ahead.hpp"

namespace vantrex {

// The reads of one table that the generator's model is built from, on any session: columns,
// then indexes when there are columns, then the comment. The first failed read's error
// unchanged; its trace names where.
base::Result<tabulen::TableCatalogue> ReadTableCatalogue(database::Session& db,
                                                         const std::string& table,
                                                         database::CallSite where);

// The generator's tables from a database of either dialect.
class RunTables : public tabulen::TableSource {
 public:
  // The run's call that the next error line and traces name.
  void SetCaller(database::CallSite where) { where_ = where; }

 protected:
  database::CallSite where_;
};

// The tables of db, by its dialect; db outlives them.
std::unique_ptr<RunTables> TablesOf(database::Database& db);

class SessionTables : public RunTables {
 public:
  // db outlives this.
  explicit SessionTables(database::DatabaseSession& db) : db_(db) {}

  // Reads the tables' catalogue ahead on a few connections (ReadAheadConnections).
  void ReadAhead(const std::vector<std::string>& tables) override;
  base::Result<tabulen::TableCatalogue> ReadTable(const std::string& table) override;
  base::Result<std::vector<database::ForeignKeyMeta>> ReadForeignKeys() override;
  void WriteErrorLine(std::string_view message) override;

 private:
  database::DatabaseSession& db_;
  std::unique_ptr<CatalogueReadAhead> read_ahead_;
};

}  // namespace vantrex
