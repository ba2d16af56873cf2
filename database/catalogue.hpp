// Schema catalogue reads over information_schema: the table list, the columns, the indexes
// and the comment of one table.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"
#include "records/catalogue_types.hpp"

namespace database {

// Decides the kind from a column definition (type code, NOT NULL flag, character set).
ScanKind ScanKindOf(const ColumnDefinition& column);

// Pure pieces of the catalogue reads, exposed for their tests.

// A table name with exactly one dot names schema and table; any other name is a table of the
// current schema (nullopt).
struct QualifiedName {
  std::string Schema;
  std::string Table;
  // Schema is the database the session has selected, so the bare table name reaches it.
  bool Selected = false;
};
std::optional<QualifiedName> SplitQualifiedName(std::string_view name);

// Schema and table of a name: split as above, else the table in CurrentDatabaseName (which
// costs two statements, run anew on every call, and fails when either of them fails).
base::Result<QualifiedName> ResolveSchema(Session& db, const std::string& name,
                                          CallSite where = std::source_location::current());

// The table as the one-row select names it: the bare quoted table when the session has its
// schema selected, else schema and table, so that the select reads the same table as the
// catalogue statements.
std::string SelectTarget(const QualifiedName& name);

// The name as a MySQL identifier: in backticks, inner backticks doubled.
std::string QuoteIdentifier(std::string_view name);

// The value a column's default holds, from column_default as the server reports it. Where the
// server writes text defaults as SQL literals (DefaultsAsLiterals), a literal is read once:
// 'it''s' gives it's, '''q''' gives 'q', and MariaDB's escapes \\, \0, \n, \r (and MySQL's
// others) are undone. Any other text (a number, an expression such as current_timestamp(), a
// literal with another server's prefix) and every default of the other servers is the value
// as it stands.
std::string DefaultValueOf(std::string_view reported, const SessionCapabilities& capabilities);

// Whether information_schema's EXTRA of a column says the server computes its value:
// "VIRTUAL GENERATED", "STORED GENERATED" (MariaDB's system-versioning row start and end among
// them), MariaDB's older "PERSISTENT GENERATED", or a "ROW START" / "ROW END" of its own.
bool IsGeneratedExtra(std::string_view extra);

// The type name a result column's metadata implies ("UNSIGNED INT", "VARBINARY", ...), or ""
// for an unknown type code.
std::string DataTypeFromMetadata(const ColumnDefinition& column);

// Precision and scale as the result metadata implies them; nullopt for types that have none.
struct PrecisionScale {
  std::int64_t Precision = 0;
  std::int64_t Scale = 0;
};
std::optional<PrecisionScale> PrecisionFromMetadata(const ColumnDefinition& column);

// The statements the reads of one table (GetTableColumns, then GetTableIndex when there are
// columns, then getTableComment) send, grouped into the runs that need no answer to know
// what follows, with the schema lookups taken to answer as known says. Empty when the lookup
// has never been seen and the name needs it.
struct PlannedStatement {
  std::string sql;
  std::vector<Param> params;
  bool one_row = false;
};
struct PlannedRun {
  enum When { First, WithColumns, WithoutColumns } when = First;
  std::vector<PlannedStatement> statements;
  // WithColumns: the index-class read (GetIndexClasses), sent at the end of the run when the
  // columns say that a FULLTEXT or SPATIAL index may be there (ColumnsMayHoldIndexClasses).
  std::vector<PlannedStatement> classes;
};
std::vector<PlannedRun> PlanTableReads(const std::string& table,
                                       const std::optional<SchemaLookupMemo>& known,
                                       const SessionCapabilities& capabilities);

// The catalogue reads. The trace of a failed statement names where, the caller by default.
//
// The schema the session works in: "" when no database is selected and no schema matches. A
// failed statement is returned, never taken for the schema "".
base::Result<std::string> CurrentDatabaseName(Session& db,
                                              CallSite where = std::source_location::current());
base::Result<std::vector<std::string>> GetTables(Session& db,
                                                 CallSite where = std::source_location::current());
base::Result<std::vector<ColumnMeta>> GetTableColumns(
    Session& db, const std::string& table, CallSite where = std::source_location::current());
base::Result<std::vector<IndexMeta>> GetTableIndex(
    Session& db, const std::string& table, CallSite where = std::source_location::current());
// The class of each FULLTEXT or SPATIAL index of the table, by index name; a statement of its
// own beside the index read, which the caller makes only for a table that may have such an
// index (NeedsIndexClasses).
base::Result<std::map<std::string, std::string>> GetIndexClasses(
    Session& db, const std::string& table, CallSite where = std::source_location::current());
// Whether a column of this data type may be in a FULLTEXT or SPATIAL index: a text or a spatial
// type.
bool MayHoldIndexClass(std::string_view data_type);
// From the rows of the column statement, before the indexes are read: whether a text or spatial
// column begins a non-unique index (column_key MUL), so that the index-class read is likely.
bool ColumnsMayHoldIndexClasses(const QueryResult& columns);
// Whether the table may hold a FULLTEXT or SPATIAL index: one that is neither primary nor
// unique and whose columns are all of text or spatial types.
bool NeedsIndexClasses(const std::vector<ColumnMeta>& columns,
                       const std::vector<IndexMeta>& indexes);
base::Result<TableMeta> getTableType(Session& db, const std::string& table,
                                     CallSite where = std::source_location::current());
// The table's comment: "" when it has none or the catalogue has no row for the table; a failed
// read is returned.
base::Result<std::string> getTableComment(Session& db, const std::string& table,
                                          CallSite where = std::source_location::current());

}  // namespace database
