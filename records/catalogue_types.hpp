// The catalogue's records of one table: its columns, indexes and table row, as the catalogue
// reads return them. Plain values: the model generator builds on them without knowing how they
// were read. They live apart from database/ so that the generator uses them without linking the
// wire client, and keep the database namespace the rest of the tool knows them by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace database {

// The family of servers a catalogue was read from: the MySQL family (MySQL, MariaDB, TiDB) or
// PostgreSQL. The field mapping follows it for types, tags and defaults.
enum class Dialect { MySQL, PostgreSQL };

// The coarse value kind the client reports for a result column.
enum class ScanKind { Integer, Float, String, Bytes, NullableWrapper, Other };

// The precision and scale of a column, which the catalogue reports together.
struct DecimalSize {
  std::int64_t Precision = 0;
  std::int64_t Scale = 0;
};

// One column as the catalogue reports it; an empty optional is a value the catalogue left
// unknown (NULL), which the field mapping treats apart from a known false or empty text.
struct ColumnMeta {
  std::string Name;
  std::string DataType;
  std::optional<std::string> ColumnType;
  std::optional<bool> Nullable;
  std::optional<bool> PrimaryKey;
  std::optional<bool> Unique;
  std::optional<bool> AutoIncrement;
  std::optional<std::int64_t> Length;
  std::optional<DecimalSize> PrecisionScale;
  std::optional<std::string> Comment;
  std::optional<std::string> DefaultValue;
  database::ScanKind ScanKind = database::ScanKind::Other;
  database::Dialect Dialect = database::Dialect::MySQL;
  // The server writes the column itself, so a model must never write it: a generated (virtual
  // or stored) column, MariaDB's system-versioning row start or end, or on PostgreSQL an
  // identity GENERATED ALWAYS that is no key.
  bool ReadOnly = false;
  // PostgreSQL: the labels of the column's enum type, in their sort order.
  std::vector<std::string> EnumLabels;
};

struct IndexMeta {
  std::string Table;
  std::string Name;
  std::vector<std::string> Columns;
  bool PrimaryKey = false;
  bool Unique = false;
  // "FULLTEXT" or "SPATIAL" for an index of that class, "" for any other.
  std::string Class;
};

struct TableMeta {
  std::string Schema;
  std::string Name;
  std::string Type;
  std::optional<std::string> Comment;  // empty when the catalogue left it unknown (NULL)
};

}  // namespace database
