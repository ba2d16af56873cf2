// The foreign-key read; see catalogue_foreign_keys.hpp.
#include "database/catalogue_foreign_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "database/catalogue.hpp"
#include "database/catalogue_row.hpp"

namespace database {
namespace {

// REFERENTIAL_CONSTRAINTS holds only foreign keys; the join leaves out the primary and unique
// keys that KEY_COLUMN_USAGE lists beside them.
constexpr std::string_view kForeignKeyStatement =
    "SELECT k.TABLE_NAME, k.CONSTRAINT_NAME, k.COLUMN_NAME, k.ORDINAL_POSITION, "
    "k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, k.REFERENCED_COLUMN_NAME "
    "FROM information_schema.KEY_COLUMN_USAGE k "
    "JOIN information_schema.REFERENTIAL_CONSTRAINTS r "
    "ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.TABLE_NAME = k.TABLE_NAME "
    "AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
    "WHERE k.TABLE_SCHEMA = ? AND k.REFERENCED_TABLE_NAME IS NOT NULL";

long long positionOf(const Value& value) {
  const std::string text = textOf(value);
  long long position = 0;
  std::from_chars(text.data(), text.data() + text.size(), position);
  return position;
}

}  // namespace

base::Result<std::vector<ForeignKeyMeta>> GetForeignKeys(Session& db, CallSite where) {
  auto schema = CurrentDatabaseName(db, where);
  if (!schema) return base::Fail(schema.error());
  std::array<Param, 1> params{*schema};
  auto result = db.Query(kForeignKeyStatement, params, where);
  if (!result) return base::Fail(result.error());
  // The server sorts by its collation, if at all; byte order keeps runs the same everywhere.
  using Key = std::pair<std::string, std::string>;  // table, constraint
  std::map<Key, std::vector<std::pair<long long, std::size_t>>> rows_of;
  for (std::size_t i = 0; i < result->rows.size(); ++i) {
    const Row& row = result->rows[i];
    rows_of[{textOf(valueAt(row, 0)), textOf(valueAt(row, 1))}].emplace_back(
        positionOf(valueAt(row, 3)), i);
  }
  std::vector<ForeignKeyMeta> keys;
  for (auto& [key, rows] : rows_of) {
    std::sort(rows.begin(), rows.end());
    ForeignKeyMeta fk;
    fk.Schema = *schema;
    fk.Table = key.first;
    fk.Name = key.second;
    for (const auto& [position, index] : rows) {
      const Row& row = result->rows[index];
      fk.Columns.push_back(textOf(valueAt(row, 2)));
      fk.ReferencedSchema = textOf(valueAt(row, 4));
      fk.ReferencedTable = textOf(valueAt(row, 5));
      fk.ReferencedColumns.push_back(textOf(valueAt(row, 6)));
    }
    keys.push_back(std::move(fk));
  }
  return keys;
}

}  // namespace database
