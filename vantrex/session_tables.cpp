// The generator's tables from the session; see session_tables.hpp.
#include "vantrex/session_tables.hpp"

#include <optional>
#include <utility>

#include "database/catalogue.hpp"
#include "database/catalogue_foreign_keys.hpp"
#include "database/pg_session.hpp"

namespace vantrex {
namespace {

// PostgreSQL: the selected tables' catalogue in one pipeline when the run names them, each
// table's records then taken from what was read.
class PgTables : public RunTables {
 public:
  explicit PgTables(database::pg::Session& db) : db_(db) {}

  void ReadAhead(const std::vector<std::string>& tables) override {
    // A failed read is the first table's failure: its trace is out already.
    if (tables.empty()) return;
    if (auto read = db_.ReadAhead(tables, where_); !read) failed_ = read.error();
  }
  base::Result<tabulen::TableCatalogue> ReadTable(const std::string& table) override {
    if (failed_) return base::Fail(*std::exchange(failed_, std::nullopt));
    auto records = db_.ReadTable(table, where_);
    if (!records) return base::Fail(records.error());
    tabulen::TableCatalogue catalogue;
    catalogue.Columns = std::move(records->Columns);
    if (!catalogue.Columns.empty()) catalogue.Indexes = std::move(records->Indexes);
    catalogue.Comment = std::move(records->Comment);
    if (records->QualifiedName != table) catalogue.TableName = std::move(records->QualifiedName);
    return catalogue;
  }
  base::Result<std::vector<database::ForeignKeyMeta>> ReadForeignKeys() override {
    return db_.GetForeignKeys(where_);
  }
  void WriteErrorLine(std::string_view message) override { db_.Logger().Error(message, where_); }

 private:
  database::pg::Session& db_;
  std::optional<base::Error> failed_;
};

}  // namespace

std::unique_ptr<RunTables> TablesOf(database::Database& db) {
  if (db.Kind() == database::Dialect::PostgreSQL) {
    return std::make_unique<PgTables>(static_cast<database::pg::Session&>(db));
  }
  return std::make_unique<SessionTables>(static_cast<database::DatabaseSession&>(db));
}

base::Result<tabulen::TableCatalogue> ReadTableCatalogue(database::Session& db,
                                                         const std::string& table,
                                                         database::CallSite where) {
  tabulen::TableCatalogue catalogue;
  auto columns = database::GetTableColumns(db, table, where);
  if (!columns) return base::Fail(columns.error());
  catalogue.Columns = std::move(*columns);
  // An index read that fails is the table's failure: its model would silently lose its index
  // tags.
  if (!catalogue.Columns.empty()) {
    auto indexes = database::GetTableIndex(db, table, where);
    if (!indexes) return base::Fail(indexes.error());
    catalogue.Indexes = std::move(*indexes);
  }
  auto comment = database::getTableComment(db, table, where);
  if (!comment) return base::Fail(comment.error());
  catalogue.Comment = std::move(*comment);
  // Last, so that the reads before it go as the read-ahead planned them.
  if (database::NeedsIndexClasses(catalogue.Columns, catalogue.Indexes)) {
    auto classes = database::GetIndexClasses(db, table, where);
    if (!classes) return base::Fail(classes.error());
    for (database::IndexMeta& index : catalogue.Indexes) {
      if (auto it = classes->find(index.Name); it != classes->end()) index.Class = it->second;
    }
  }
  return catalogue;
}

void SessionTables::ReadAhead(const std::vector<std::string>& tables) {
  // The reads ahead are the very ones ReadTable makes; what they give is dropped.
  auto reader = [](database::Session& db, const std::string& table) {
    (void)ReadTableCatalogue(db, table, std::nullopt);
  };
  read_ahead_.reset();
  read_ahead_ = std::make_unique<CatalogueReadAhead>(db_, tables, ReadAheadConnections(db_),
                                                     std::move(reader));
}

base::Result<tabulen::TableCatalogue> SessionTables::ReadTable(const std::string& table) {
  if (read_ahead_) {
    if (auto session = read_ahead_->Take(table)) return ReadTableCatalogue(*session, table, where_);
  }
  // One connection for all of the table's statements.
  auto hold = db_.HoldConnection();
  return ReadTableCatalogue(db_, table, where_);
}

base::Result<std::vector<database::ForeignKeyMeta>> SessionTables::ReadForeignKeys() {
  auto hold = db_.HoldConnection();
  return database::GetForeignKeys(db_, where_);
}

void SessionTables::WriteErrorLine(std::string_view message) {
  // The line names the run's call into the generator, not a place inside it.
  db_.Logger().Error(message, where_);
}

}  // namespace vantrex
