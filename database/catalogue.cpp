// The catalogue reads: the table list of the current schema, and the columns, indexes and
// comment of one table, from information_schema. The statements are fixed texts with "?"
// parameters; the only identifiers ever written into SQL are the schema and table of the
// one-row statement, and they are quoted.
//
// Row streams go through Session::Query, which traces a failed statement; the two
// one-row reads go through QueryRow, which does not.
#include "database/catalogue.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <utility>

#include "base/strings.hpp"
#include "database/catalogue_row.hpp"

namespace database {
namespace {

constexpr std::string_view kSelectDatabase = "SELECT DATABASE()";

constexpr std::string_view kSchemataStatement =
    "SELECT SCHEMA_NAME from Information_schema.SCHEMATA where SCHEMA_NAME LIKE ? "
    "ORDER BY SCHEMA_NAME=? DESC,SCHEMA_NAME limit 1";

constexpr std::string_view kTablesStatement =
    "SELECT TABLE_NAME FROM information_schema.tables where TABLE_SCHEMA=?";

constexpr std::string_view kIndexStatement =
    "\nSELECT\n\tTABLE_NAME,\n\tCOLUMN_NAME,\n\tINDEX_NAME,\n\tNON_UNIQUE \nFROM\n"
    "\tinformation_schema.STATISTICS \nWHERE\n\tTABLE_SCHEMA = ? \n\tAND TABLE_NAME = ? \n"
    "ORDER BY\n\tINDEX_NAME,\n\tSEQ_IN_INDEX";

constexpr std::string_view kIndexClassStatement =
    "SELECT INDEX_NAME, INDEX_TYPE FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ? "
    "AND TABLE_NAME = ? AND INDEX_TYPE IN ('FULLTEXT', 'SPATIAL')";

constexpr std::string_view kTableStatement =
    "SELECT table_schema, table_name, table_type, table_comment FROM information_schema.tables "
    "WHERE table_schema = ? AND table_name = ?";

// Position of a named result column; MySQL column names compare without case.
std::optional<std::size_t> columnIndex(const QueryResult& result, std::string_view name) {
  for (std::size_t i = 0; i < result.columns.size(); ++i) {
    auto same = [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); };
    if (std::ranges::equal(result.columns[i].name, name, same)) return i;
  }
  return std::nullopt;
}

std::string namedText(const QueryResult& result, const Row& row, std::string_view name) {
  auto index = columnIndex(result, name);
  return index ? textOf(valueAt(row, *index)) : "";
}

// The session's selected database ("" when none) and the schema the catalogue reads use.
struct SchemaLookup {
  std::string selected;
  std::string current;
};

// Both statements must answer: a schema guessed after a failed read would make the run read
// (and the cleanup act on) the wrong schema, or none at all. No database selected, or no
// schema that matches, is an answer: the schema "".
//
// A one-row read is not traced, but this one's failure now ends the read that needed the
// schema (the table list among them, whose batch-mode caller shows nothing but "Aborted."),
// so it is traced here as the statement that failed.
base::Result<SchemaLookup> lookupSchema(Session& db, const CallSite& where) {
  SchemaLookup lookup;
  const auto start = std::chrono::steady_clock::now();
  auto row = db.QueryRow(kSelectDatabase);
  if (!row) {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    db.Logger().Trace(row.error().message(), elapsed.count(), -1, kSelectDatabase, {}, where);
    return base::Fail(row.error());
  }
  if (*row) lookup.selected = textOf(valueAt(**row, 0));
  std::array<Param, 2> params{lookup.selected + "%", lookup.selected};
  auto schemata = db.Query(kSchemataStatement, params, where);
  if (!schemata) return base::Fail(schemata.error());
  if (!schemata->rows.empty()) lookup.current = textOf(valueAt(schemata->rows.front(), 0));
  db.NoteSchemaLookup(SchemaLookupMemo{lookup.selected, lookup.current});
  return lookup;
}

// The two statements of the schema lookup, answered as known says.
void planLookup(const SchemaLookupMemo& known, std::vector<PlannedStatement>& into) {
  into.push_back({std::string(kSelectDatabase), {}, true});
  into.push_back({std::string(kSchemataStatement), {known.selected + "%", known.selected}, false});
}

}  // namespace

std::optional<QualifiedName> SplitQualifiedName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos || name.find('.', dot + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  return QualifiedName{std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string QuoteIdentifier(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted += '`';
    quoted += c;
  }
  return quoted + "`";
}

base::Result<QualifiedName> ResolveSchema(Session& db, const std::string& name, CallSite where) {
  if (auto qualified = SplitQualifiedName(name)) return *std::move(qualified);
  auto lookup = lookupSchema(db, where);
  if (!lookup) return base::Fail(lookup.error());
  const bool selected = !lookup->current.empty() && lookup->current == lookup->selected;
  return QualifiedName{std::move(lookup->current), name, selected};
}

std::string SelectTarget(const QualifiedName& name) {
  if (name.Selected) return QuoteIdentifier(name.Table);
  return QuoteIdentifier(name.Schema) + "." + QuoteIdentifier(name.Table);
}

std::vector<PlannedRun> PlanTableReads(const std::string& table,
                                       const std::optional<SchemaLookupMemo>& known,
                                       const SessionCapabilities& capabilities) {
  auto qualified = SplitQualifiedName(table);
  if (!qualified && !known) return {};
  QualifiedName name;
  if (qualified) {
    name = *qualified;
  } else {
    name = QualifiedName{known->current, table,
                         !known->current.empty() && known->current == known->selected};
  }
  // Each read resolves the schema anew, so the lookup comes before each of them.
  auto lookup = [&](std::vector<PlannedStatement>& into) {
    if (!qualified) planLookup(*known, into);
  };
  const std::vector<Param> schema_table{name.Schema, name.Table};
  PlannedRun first{PlannedRun::First, {}};
  lookup(first.statements);
  first.statements.push_back({oneRowStatement(SelectTarget(name)), {std::int64_t{1}}, false});
  first.statements.push_back(
      {std::string(columnStatement(capabilities.DatetimePrecisionSupported)), schema_table, false});
  PlannedRun with_columns{PlannedRun::WithColumns, {}};
  lookup(with_columns.statements);
  with_columns.statements.push_back({std::string(kIndexStatement), schema_table, false});
  lookup(with_columns.classes);
  with_columns.classes.push_back({std::string(kIndexClassStatement), schema_table, false});
  PlannedRun without_columns{PlannedRun::WithoutColumns, {}};
  for (PlannedRun* run : {&with_columns, &without_columns}) {
    lookup(run->statements);
    run->statements.push_back({std::string(kTableStatement), schema_table, true});
  }
  return {std::move(first), std::move(with_columns), std::move(without_columns)};
}

base::Result<std::string> CurrentDatabaseName(Session& db, CallSite where) {
  auto lookup = lookupSchema(db, where);
  if (!lookup) return base::Fail(lookup.error());
  return std::move(lookup->current);
}

base::Result<std::vector<std::string>> GetTables(Session& db, CallSite where) {
  auto schema = CurrentDatabaseName(db, where);
  if (!schema) return base::Fail(schema.error());
  std::array<Param, 1> params{*std::move(schema)};
  auto result = db.Query(kTablesStatement, params, where);
  if (!result) return base::Fail(result.error());
  std::vector<std::string> names;
  names.reserve(result->rows.size());
  for (const Row& row : result->rows) names.push_back(textOf(valueAt(row, 0)));
  return names;
}

base::Result<std::vector<std::string>> DatabaseSession::GetTables(CallSite where) {
  return database::GetTables(*this, where);
}

base::Result<std::vector<IndexMeta>> GetTableIndex(Session& db, const std::string& table,
                                                   CallSite where) {
  auto name = ResolveSchema(db, table, where);
  if (!name) return base::Fail(name.error());
  std::array<Param, 2> params{name->Schema, name->Table};
  auto result = db.Query(kIndexStatement, params, where);
  if (!result) return base::Fail(result.error());
  std::vector<IndexMeta> indexes;
  for (const Row& row : result->rows) {
    const std::string index_name = namedText(*result, row, "INDEX_NAME");
    auto group = std::find_if(indexes.begin(), indexes.end(),
                              [&](const IndexMeta& index) { return index.Name == index_name; });
    if (group == indexes.end()) {
      group = indexes.insert(indexes.end(), IndexMeta{});
      group->Table = namedText(*result, row, "TABLE_NAME");
      group->Name = index_name;
      group->PrimaryKey = index_name == "PRIMARY";
      group->Unique = namedText(*result, row, "NON_UNIQUE") == "0";
    }
    group->Columns.push_back(namedText(*result, row, "COLUMN_NAME"));
  }
  return indexes;
}

base::Result<std::map<std::string, std::string>> GetIndexClasses(Session& db,
                                                                 const std::string& table,
                                                                 CallSite where) {
  auto name = ResolveSchema(db, table, where);
  if (!name) return base::Fail(name.error());
  std::array<Param, 2> params{name->Schema, name->Table};
  auto result = db.Query(kIndexClassStatement, params, where);
  if (!result) return base::Fail(result.error());
  std::map<std::string, std::string> classes;
  for (const Row& row : result->rows) {
    const std::string type = namedText(*result, row, "INDEX_TYPE");
    if (type == "FULLTEXT" || type == "SPATIAL")
      classes[namedText(*result, row, "INDEX_NAME")] = type;
  }
  return classes;
}

bool MayHoldIndexClass(std::string_view data_type) {
  static constexpr std::string_view kClassable[] = {
      "char",         "varchar",           "tinytext",   "text",
      "mediumtext",   "longtext",          "geometry",   "point",
      "linestring",   "polygon",           "multipoint", "multilinestring",
      "multipolygon", "geometrycollection"};
  const std::string type = base::AsciiLower(data_type);
  return std::find(std::begin(kClassable), std::end(kClassable), type) != std::end(kClassable);
}

bool NeedsIndexClasses(const std::vector<ColumnMeta>& columns,
                       const std::vector<IndexMeta>& indexes) {
  const auto classable = [&](const std::string& column) {
    for (const ColumnMeta& meta : columns) {
      if (meta.Name == column) return MayHoldIndexClass(meta.DataType);
    }
    return false;
  };
  for (const IndexMeta& index : indexes) {
    if (index.PrimaryKey || index.Unique || index.Columns.empty()) continue;
    if (std::all_of(index.Columns.begin(), index.Columns.end(), classable)) return true;
  }
  return false;
}

base::Result<TableMeta> getTableType(Session& db, const std::string& table, CallSite where) {
  auto name = ResolveSchema(db, table, where);
  if (!name) return base::Fail(name.error());
  std::array<Param, 2> params{name->Schema, name->Table};
  auto row = db.QueryRow(kTableStatement, params);
  if (!row) return base::Fail(row.error());
  if (!*row) return base::Fail("sql: no rows in result set", base::ErrorKind::kNoRows);
  static constexpr std::array<std::string_view, 3> kRequired = {"table_schema", "table_name",
                                                                "table_type"};
  for (std::size_t i = 0; i < kRequired.size(); ++i) {
    if (!valueAt(**row, i)) {
      return base::Fail(scanError(i, kRequired[i], "converting NULL to string is unsupported"));
    }
  }
  TableMeta meta;
  meta.Schema = textOf(valueAt(**row, 0));
  meta.Name = textOf(valueAt(**row, 1));
  meta.Type = textOf(valueAt(**row, 2));
  meta.Comment = valueAt(**row, 3);
  return meta;
}

base::Result<std::string> getTableComment(Session& db, const std::string& table, CallSite where) {
  auto meta = getTableType(db, table, where);
  if (!meta) {
    if (meta.error().IsNoRows()) return std::string();  // the catalogue has no row to comment
    return base::Fail(meta.error());
  }
  return std::move(meta->Comment).value_or("");
}

}  // namespace database
