// The PostgreSQL catalogue statements and their rows as records; see pg_catalogue.hpp.
#include "database/pg_catalogue.hpp"

#include <charconv>
#include <set>
#include <unordered_map>

namespace database::pg {

// Tables, partitioned parents, views, materialised views and foreign tables; partitions are
// part of their parent and get no model.
const char* const kTablesSQL =
    "SELECT c.relname, c.relkind, pg_catalog.obj_description(c.oid, 'pg_class') "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND NOT c.relispartition "
    "AND ($2::text[] IS NULL OR c.relname::text = ANY ($2::text[])) "
    "ORDER BY c.relname";

// The type that decides a column's Go type is a domain's base type (information_schema's
// "true type"), with its type modifier, from which length, precision and scale are decoded as
// information_schema decodes them. Comments come from a join: col_description once per column
// costs a lookup each, a fifth of the statement on a large schema.
const char* const kColumnsSQL =
    "SELECT c.relname, a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), "
    "tt.typname, tt.typtype, tt.oid, NOT a.attnotnull, a.attidentity, a.attgenerated, "
    "pg_catalog.pg_get_expr(ad.adbin, ad.adrelid), d.description, tm.mod "
    "FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "CROSS JOIN LATERAL (SELECT CASE WHEN t.typtype = 'd' THEN t.typbasetype ELSE t.oid END "
    "AS id, CASE WHEN t.typtype = 'd' THEN t.typtypmod ELSE a.atttypmod END AS mod) tm "
    "JOIN pg_catalog.pg_type tt ON tt.oid = tm.id "
    "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
    "LEFT JOIN pg_catalog.pg_description d ON d.objoid = a.attrelid "
    "AND d.classoid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objsubid = a.attnum "
    "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND NOT c.relispartition "
    "AND c.relname::text = ANY ($2::text[]) AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY c.relname, a.attnum";

// Key columns only (INCLUDE columns come after indnkeyatts); an expression key has attnum 0
// and no attribute.
const char* const kIndexesSQL =
    "SELECT c.relname, i.relname, x.indisprimary, x.indisunique, k.ord, a.attname "
    "FROM pg_catalog.pg_index x "
    "JOIN pg_catalog.pg_class c ON c.oid = x.indrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_class i ON i.oid = x.indexrelid "
    "CROSS JOIN LATERAL unnest(x.indkey) WITH ORDINALITY k(attnum, ord) "
    "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum "
    "AND k.attnum > 0 "
    "WHERE n.nspname = $1 AND c.relname::text = ANY ($2::text[]) AND k.ord <= x.indnkeyatts "
    "ORDER BY c.relname, i.relname, k.ord";

const char* const kEnumsSQL =
    "SELECT e.enumtypid, e.enumlabel FROM pg_catalog.pg_enum e "
    "ORDER BY e.enumtypid, e.enumsortorder";

const char* const kForeignKeysSQL =
    "SELECT n.nspname, c.relname, con.conname, a.attname, rn.nspname, rc.relname, ra.attname "
    "FROM pg_catalog.pg_constraint con "
    "JOIN pg_catalog.pg_class c ON c.oid = con.conrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_class rc ON rc.oid = con.confrelid "
    "JOIN pg_catalog.pg_namespace rn ON rn.oid = rc.relnamespace "
    "CROSS JOIN LATERAL unnest(con.conkey, con.confkey) WITH ORDINALITY k(att, ref, ord) "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.att "
    "JOIN pg_catalog.pg_attribute ra ON ra.attrelid = con.confrelid AND ra.attnum = k.ref "
    "WHERE con.contype = 'f' AND n.nspname = $1 AND NOT c.relispartition "
    "ORDER BY c.relname, con.conname, k.ord";

namespace {

// Column row positions of kColumnsSQL.
enum ColumnField {
  kTable,
  kName,
  kFormatType,
  kTypeName,
  kTypeType,
  kTypeOid,
  kNullable,
  kIdentity,
  kGenerated,
  kDefault,
  kComment,
  kTypmod,
  kColumnFields
};

const std::string& text(const Row& row, std::size_t at) {
  static const std::string empty;
  return at < row.size() && row[at] ? *row[at] : empty;
}

std::optional<std::int64_t> number(const Row& row, std::size_t at) {
  if (at >= row.size() || !row[at]) return std::nullopt;
  std::int64_t value = 0;
  const std::string& s = *row[at];
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

ScanKind scanKindOf(std::string_view type_name) {
  static const std::unordered_map<std::string_view, ScanKind> kinds = {
      {"int2", ScanKind::Integer}, {"int4", ScanKind::Integer},   {"int8", ScanKind::Integer},
      {"float4", ScanKind::Float}, {"float8", ScanKind::Float},   {"numeric", ScanKind::Float},
      {"text", ScanKind::String},  {"varchar", ScanKind::String}, {"bpchar", ScanKind::String},
      {"name", ScanKind::String},  {"citext", ScanKind::String},  {"bytea", ScanKind::Bytes},
  };
  const auto it = kinds.find(type_name);
  return it == kinds.end() ? ScanKind::Other : it->second;
}

// Length, precision and scale from the type and its modifier, as information_schema's
// _pg_char_max_length, _pg_numeric_precision, _pg_numeric_scale and _pg_datetime_precision
// decode them. A numeric scale is 11 bits with its sign (PostgreSQL 15 allows negative ones;
// older releases store only scales from 0, which read the same).
void decodeTypmod(std::string_view type, std::int64_t typmod, ColumnMeta& column) {
  constexpr std::int64_t kHeader = 4;  // VARHDRSZ
  if (type == "varchar" || type == "bpchar") {
    if (typmod >= kHeader) column.Length = typmod - kHeader;
  } else if (type == "bit" || type == "varbit") {
    if (typmod >= 0) column.Length = typmod;
  } else if (type == "int2" || type == "int4" || type == "int8") {
    column.PrecisionScale = DecimalSize{type == "int2" ? 16 : type == "int4" ? 32 : 64, 0};
  } else if (type == "float4" || type == "float8") {
    column.PrecisionScale = DecimalSize{type == "float4" ? 24 : 53, 0};
  } else if (type == "numeric") {
    if (typmod >= kHeader) {
      const std::int64_t packed = typmod - kHeader;
      column.PrecisionScale =
          DecimalSize{(packed >> 16) & 0xffff, ((packed & 0x7ff) ^ 1024) - 1024};
    }
  } else if (type == "date") {
    column.PrecisionScale = DecimalSize{0, 0};
  } else if (type == "time" || type == "timetz" || type == "timestamp" || type == "timestamptz" ||
             type == "interval") {
    // interval keeps its fields in the high bits; the precision is the low 16.
    const std::int64_t precision = typmod < 0 ? 6 : type == "interval" ? typmod & 0xffff : typmod;
    column.PrecisionScale = DecimalSize{precision == 0xffff ? 6 : precision, 0};
  }
}

ColumnMeta columnOf(const Row& row,
                    const std::unordered_map<std::string, std::vector<std::string>>& enums) {
  ColumnMeta column;
  column.Dialect = Dialect::PostgreSQL;
  column.Name = text(row, kName);
  column.DataType = text(row, kTypeName);
  column.ColumnType = text(row, kFormatType);
  column.Nullable = text(row, kNullable) == "t";
  column.PrimaryKey = false;
  column.Unique = false;
  decodeTypmod(column.DataType, number(row, kTypmod).value_or(-1), column);
  if (row.size() > kComment && row[kComment]) column.Comment = *row[kComment];
  column.ScanKind = scanKindOf(column.DataType);
  const std::string& identity = text(row, kIdentity);
  const bool generated = !text(row, kGenerated).empty();
  if (!identity.empty()) column.AutoIncrement = true;
  // A generated column's expression sits where a default would; it is no default.
  if (row.size() > kDefault && row[kDefault] && !generated) {
    const std::string& expression = *row[kDefault];
    if (expression.starts_with("nextval(")) {
      column.AutoIncrement = true;
    } else {
      column.DefaultValue = NormalizeDefault(expression);
    }
  }
  column.ReadOnly = generated || identity == "a";
  if (text(row, kTypeType) == "e") {
    if (auto it = enums.find(text(row, kTypeOid)); it != enums.end()) {
      column.EnumLabels = it->second;
    }
  }
  return column;
}

// The indexes of one table from its rows (sorted by index name, then key position). An index
// with an expression key can't be told as columns, so it is left out.
void appendIndexes(const Rows& rows, std::size_t begin, std::size_t end,
                   std::vector<IndexMeta>& out) {
  std::size_t i = begin;
  while (i < end) {
    IndexMeta index;
    index.Table = text(rows[i], 0);
    index.Name = text(rows[i], 1);
    index.PrimaryKey = text(rows[i], 2) == "t";
    index.Unique = text(rows[i], 3) == "t";
    bool expression = false;
    for (; i < end && text(rows[i], 1) == index.Name; ++i) {
      if (!rows[i][5]) {
        expression = true;
      } else {
        index.Columns.push_back(*rows[i][5]);
      }
    }
    if (!expression) out.push_back(std::move(index));
  }
}

// Which columns are keys: every column of the primary key, and the one column of a unique
// index of one column.
void markKeys(TableRecords& table) {
  std::set<std::string> primary;
  std::set<std::string> unique;
  for (const IndexMeta& index : table.Indexes) {
    if (index.PrimaryKey) primary.insert(index.Columns.begin(), index.Columns.end());
    if (!index.PrimaryKey && index.Unique && index.Columns.size() == 1) {
      unique.insert(index.Columns[0]);
    }
  }
  for (ColumnMeta& column : table.Columns) {
    column.PrimaryKey = primary.contains(column.Name);
    column.Unique = unique.contains(column.Name);
    // GORM takes an integer key of its own for one the server fills; a key without a
    // sequence says that it is not.
    if (*column.PrimaryKey && !column.AutoIncrement && column.ScanKind == ScanKind::Integer) {
      column.AutoIncrement = false;
    }
    // An identity key is written by no model anyway: GORM leaves out an autoIncrement key.
    if (*column.PrimaryKey && column.ReadOnly && column.AutoIncrement.value_or(false)) {
      column.ReadOnly = false;
    }
  }
}

}  // namespace

std::string TextArrayLiteral(const std::vector<std::string>& names) {
  std::string out = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    for (const char c : names[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out + "}";
}

std::optional<std::string> NormalizeDefault(std::string_view expression) {
  if (expression == "NULL" || expression.starts_with("NULL::")) return std::nullopt;
  if (!expression.starts_with('\'')) return std::string(expression);
  std::string value;
  std::size_t i = 1;
  for (; i < expression.size(); ++i) {
    if (expression[i] != '\'') {
      value.push_back(expression[i]);
    } else if (i + 1 < expression.size() && expression[i + 1] == '\'') {
      value.push_back('\'');
      ++i;
    } else {
      break;
    }
  }
  if (i >= expression.size()) return std::string(expression);
  // Only casts may follow the literal: 'a'::text || 'b' is an expression, kept as written.
  const std::string_view rest = expression.substr(i + 1);
  if (!rest.empty() &&
      (!rest.starts_with("::") || rest.find_first_of("'|+-*/<>=%!~&#@^?;") != rest.npos)) {
    return std::string(expression);
  }
  return value;
}

std::vector<ForeignKeyMeta> BuildForeignKeys(const Rows& rows, std::string_view default_schema) {
  // A table outside the default schema is named with its schema, as its model is.
  const auto named = [&](const std::string& schema, const std::string& table) {
    return schema == default_schema ? table : schema + "." + table;
  };
  std::vector<ForeignKeyMeta> keys;
  for (const Row& row : rows) {
    if (row.size() < 7) continue;
    const std::string table = named(text(row, 0), text(row, 1));
    if (keys.empty() || keys.back().Table != table || keys.back().Name != text(row, 2)) {
      keys.push_back(ForeignKeyMeta{text(row, 0),
                                    table,
                                    text(row, 2),
                                    {},
                                    text(row, 4),
                                    named(text(row, 4), text(row, 5)),
                                    {}});
    }
    keys.back().Columns.push_back(text(row, 3));
    keys.back().ReferencedColumns.push_back(text(row, 6));
  }
  return keys;
}

std::map<std::string, TableRecords> BuildCatalogue(const Rows& tables, const Rows& columns,
                                                   const Rows& indexes, const Rows& enums,
                                                   std::string_view schema,
                                                   std::string_view default_schema) {
  std::unordered_map<std::string, std::vector<std::string>> labels;
  for (const Row& row : enums) labels[text(row, 0)].push_back(text(row, 1));
  std::map<std::string, TableRecords> out;
  for (const Row& row : tables) {
    TableRecords& table = out[text(row, 0)];
    table.Comment = text(row, 2);
    table.QualifiedName =
        schema == default_schema ? text(row, 0) : std::string(schema) + "." + text(row, 0);
  }
  for (const Row& row : columns) {
    if (row.size() < kColumnFields) continue;
    if (auto it = out.find(text(row, kTable)); it != out.end()) {
      it->second.Columns.push_back(columnOf(row, labels));
    }
  }
  for (std::size_t i = 0; i < indexes.size();) {
    std::size_t end = i;
    while (end < indexes.size() && text(indexes[end], 0) == text(indexes[i], 0)) ++end;
    if (auto it = out.find(text(indexes[i], 0)); it != out.end()) {
      appendIndexes(indexes, i, end, it->second.Indexes);
    }
    i = end;
  }
  for (auto& [name, table] : out) markKeys(table);
  return out;
}

}  // namespace database::pg
