// The FOREIGN KEY constraints of the current schema on the MySQL family, from
// information_schema's key-column usage joined with its referential constraints: one statement
// (after the two of the schema lookup), whatever the number of tables, with the schema passed as
// a parameter. PostgreSQL's come from pg_constraint (pg::Session::GetForeignKeys).
#pragma once

#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"
#include "records/foreign_key_types.hpp"

namespace database {

// Every foreign key of the tables of the current schema, sorted by table, then constraint name
// (byte order), each with its columns in key order. A failed statement is returned.
base::Result<std::vector<ForeignKeyMeta>> GetForeignKeys(
    Session& db, CallSite where = std::source_location::current());

}  // namespace database
