// The PostgreSQL catalogue of one schema, read from pg_catalog in a fixed number of statements
// whatever the table count: the tables (plain and partitioned tables, views, materialised
// views and foreign tables; never partitions), the columns, the index keys and the enum
// labels. The statements and the pure steps that turn their rows into the catalogue records
// live here; the session sends them (pg_session.hpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/values.hpp"
#include "records/catalogue_types.hpp"
#include "records/foreign_key_types.hpp"

namespace database::pg {

// The rows of one statement, every value in text form, NULL as nullopt.
using Rows = std::vector<Row>;

// One table's records as the generator takes them.
struct TableRecords {
  std::vector<ColumnMeta> Columns;
  std::vector<IndexMeta> Indexes;
  std::string Comment;
  // The name the model's table-name constant holds: schema-qualified for a table outside the
  // session's default schema, else the bare name.
  std::string QualifiedName;
};

// The statements. $1 is the schema; $2 a text array of table names (NULL for every table, in
// the table statement only).
extern const char* const kTablesSQL;
extern const char* const kColumnsSQL;
extern const char* const kIndexesSQL;
extern const char* const kEnumsSQL;
// Every foreign key of the tables of schema $1, by table, constraint name and key position.
extern const char* const kForeignKeysSQL;

// A text[] literal of the names, each in double quotes with " and \ escaped.
std::string TextArrayLiteral(const std::vector<std::string>& names);

// The value a column default holds, from the expression pg_get_expr writes: a quoted literal
// with casts ('x'::text, 'new'::shop.order_status, '{}'::jsonb) is its text, with '' read as ';
// NULL with or without a cast is no default; anything else (now(), CURRENT_TIMESTAMP, 1.5,
// false, gen_random_uuid()) stays as written.
std::optional<std::string> NormalizeDefault(std::string_view expression);

// The rows of the four statements (read for the same tables) as the records of each table
// listed by the table statement. The schema and default schema decide QualifiedName.
std::map<std::string, TableRecords> BuildCatalogue(const Rows& tables, const Rows& columns,
                                                   const Rows& indexes, const Rows& enums,
                                                   std::string_view schema,
                                                   std::string_view default_schema);

// The rows of kForeignKeysSQL as one record per constraint, in their order; tables outside
// default_schema are named "schema.table", as their models are.
std::vector<ForeignKeyMeta> BuildForeignKeys(const Rows& rows, std::string_view default_schema);

}  // namespace database::pg
