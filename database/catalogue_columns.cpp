// The column read of one table: the column statement over information_schema.columns, with
// the result metadata of a one-row select over the table itself to fill what the catalogue
// leaves out (value kind; type name and precision the server reports as NULL).
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "base/strings.hpp"
#include "database/catalogue.hpp"
#include "database/catalogue_row.hpp"

namespace database {
namespace {

constexpr std::string_view kColumnsWithDatetimePrecision =
    "SELECT column_name, column_default, is_nullable = 'YES', data_type, "
    "character_maximum_length, column_type, column_key, extra, column_comment, "
    "numeric_precision, numeric_scale , datetime_precision FROM information_schema.columns "
    "WHERE table_schema = ? AND table_name = ? ORDER BY ORDINAL_POSITION";

constexpr std::string_view kColumnsStatement =
    "SELECT column_name, column_default, is_nullable = 'YES', data_type, "
    "character_maximum_length, column_type, column_key, extra, column_comment, "
    "numeric_precision, numeric_scale FROM information_schema.columns "
    "WHERE table_schema = ? AND table_name = ? ORDER BY ORDINAL_POSITION";

// Positions of the values in a row of the column statement.
enum ColumnValue : std::size_t {
  kColumnName,
  kColumnDefault,
  kIsNullable,
  kDataType,
  kCharacterMaximumLength,
  kColumnType,
  kColumnKey,
  kExtra,
  kColumnComment,
  kNumericPrecision,
  kNumericScale,
  kDatetimePrecision,
};

constexpr std::array<std::string_view, 12> kColumnValueNames = {
    "column_name",
    "column_default",
    "is_nullable = 'YES'",
    "data_type",
    "character_maximum_length",
    "column_type",
    "column_key",
    "extra",
    "column_comment",
    "numeric_precision",
    "numeric_scale",
    "datetime_precision",
};

// Reads an integer value; NULL leaves it unknown.
base::Result<std::optional<std::int64_t>> readInteger(const Row& row, ColumnValue index) {
  const Value& value = valueAt(row, index);
  if (!value) return std::optional<std::int64_t>();
  std::int64_t out = 0;
  const char* end = value->data() + value->size();
  auto [ptr, ec] = std::from_chars(value->data(), end, out);
  if (ec != std::errc() || ptr != end || value->empty()) {
    return base::Fail(
        scanError(index, kColumnValueNames[index], "invalid integer \"" + *value + "\""));
  }
  return std::optional<std::int64_t>(out);
}

// The result column of the one-row statement that describes the named column. With
// columnsWithAlias the client reports "table.column", which names the same column.
const ColumnDefinition* findDefinition(const std::vector<ColumnDefinition>& definitions,
                                       const std::string& table, const std::string& column) {
  for (const auto& definition : definitions) {
    if (definition.name == column) return &definition;
  }
  const std::string aliased = table + "." + column;
  for (const auto& definition : definitions) {
    if (definition.name == aliased) return &definition;
  }
  return nullptr;
}

// numeric_scale, 0 when NULL or not an integer.
std::int64_t numericScale(const Row& row) {
  auto scale = readInteger(row, kNumericScale);
  return scale && *scale ? **scale : 0;
}

base::Status readNumbers(const Row& row, ColumnMeta& column) {
  auto nullable = readInteger(row, kIsNullable);
  if (!nullable) return base::Fail(nullable.error());
  if (*nullable) column.Nullable = **nullable != 0;
  auto length = readInteger(row, kCharacterMaximumLength);
  if (!length) return base::Fail(length.error());
  column.Length = *length;
  auto precision = readInteger(row, kNumericPrecision);
  if (!precision) return base::Fail(precision.error());
  // The scale is read (and must be an integer) but only the precision tells whether the pair
  // is known; an unknown scale with a known precision reads as 0.
  auto scale = readInteger(row, kNumericScale);
  if (!scale) return base::Fail(scale.error());
  if (*precision) column.PrecisionScale = DecimalSize{**precision, scale->value_or(0)};
  return {};
}

void readKeys(const Row& row, ColumnMeta& column) {
  const std::string key = textOf(valueAt(row, kColumnKey));
  column.PrimaryKey = key == "PRI";
  column.Unique = key == "UNI";
  const std::string extra = textOf(valueAt(row, kExtra));
  // The catalogue shows the flag only when it is set, so it is known only then.
  if (extra.find("auto_increment") != std::string::npos) column.AutoIncrement = true;
  column.ReadOnly = IsGeneratedExtra(extra);
}

// The byte a backslash escape of a MySQL string literal stands for; nullopt for none.
std::optional<char> escaped(char c) {
  constexpr std::string_view kNames = "0nrZtb\\'\"";
  constexpr std::string_view kValues{"\0\n\r\x1a\t\b\\'\"", 9};
  const std::size_t at = kNames.find(c);
  if (at == std::string_view::npos) return std::nullopt;
  return kValues[at];
}

// The value of a single-quoted SQL literal; nullopt for text that is no such literal whole.
std::optional<std::string> unquoteLiteral(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'' || text.back() != '\'') return std::nullopt;
  const std::string_view body = text.substr(1, text.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c != '\'' && c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= body.size()) return std::nullopt;
    const char next = body[++i];
    if (c == '\'') {
      if (next != '\'') return std::nullopt;
      out += '\'';
    } else if (const auto byte = escaped(next)) {
      out += *byte;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// MariaDB reports "no default" of a nullable column as the bare text NULL, while it quotes a
// text default, so only the bare form means "none": a text default 'NULL' is kept.
void readDefault(const Row& row, const SessionCapabilities& capabilities, ColumnMeta& column) {
  const Value& value = valueAt(row, kColumnDefault);
  if (capabilities.NullTextMeansNoDefault && value == "NULL") return;
  if (value) column.DefaultValue = DefaultValueOf(*value, capabilities);
}

// datetime_precision, when the statement reads it, is the precision of temporal columns;
// columns without any precision in the catalogue take it from the result metadata.
base::Status readPrecision(const Row& row, bool with_datetime, const ColumnDefinition* definition,
                           ColumnMeta& column) {
  if (with_datetime) {
    auto precision = readInteger(row, kDatetimePrecision);
    if (!precision) return base::Fail(precision.error());
    // Read without error once already, the numeric scale stays beside the time precision.
    if (*precision) column.PrecisionScale = DecimalSize{**precision, numericScale(row)};
  }
  if (column.PrecisionScale || definition == nullptr) return {};
  if (auto implied = PrecisionFromMetadata(*definition)) {
    column.PrecisionScale = DecimalSize{implied->Precision, implied->Scale};
  }
  return {};
}

base::Result<ColumnMeta> buildColumn(const Row& row, const QueryResult& probe,
                                     const std::string& table, Session& db) {
  const bool with_datetime = db.Capabilities().DatetimePrecisionSupported;
  ColumnMeta column;
  column.Name = textOf(valueAt(row, kColumnName));
  const ColumnDefinition* definition = findDefinition(probe.columns, table, column.Name);
  const Value& data_type = valueAt(row, kDataType);
  if (data_type)
    column.DataType = *data_type;
  else if (definition)
    column.DataType = DataTypeFromMetadata(*definition);
  column.ColumnType = valueAt(row, kColumnType);
  column.Comment = valueAt(row, kColumnComment);
  if (auto status = readNumbers(row, column); !status) return base::Fail(status.error());
  readKeys(row, column);
  readDefault(row, db.Capabilities(), column);
  auto status = readPrecision(row, with_datetime, definition, column);
  if (!status) return base::Fail(status.error());
  column.ScanKind = definition ? ScanKindOf(*definition) : ScanKind::Other;
  return column;
}

}  // namespace

bool ColumnsMayHoldIndexClasses(const QueryResult& columns) {
  for (const Row& row : columns.rows) {
    if (textOf(valueAt(row, kColumnKey)) == "MUL" &&
        MayHoldIndexClass(textOf(valueAt(row, kDataType)))) {
      return true;
    }
  }
  return false;
}

bool IsGeneratedExtra(std::string_view extra) {
  const std::string lower = base::AsciiLower(extra);
  // MySQL's DEFAULT_GENERATED (an expression default) is written by the client like any value.
  for (const char* word :
       {"virtual generated", "stored generated", "persistent generated", "row start", "row end"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string DefaultValueOf(std::string_view reported, const SessionCapabilities& capabilities) {
  if (capabilities.DefaultsAsLiterals) {
    if (auto value = unquoteLiteral(reported)) return *std::move(value);
  }
  return std::string(reported);
}

std::string_view columnStatement(bool with_datetime_precision) {
  return with_datetime_precision ? kColumnsWithDatetimePrecision : kColumnsStatement;
}

std::string oneRowStatement(std::string_view target) {
  return "SELECT * FROM " + std::string(target) + " LIMIT ?";
}

base::Result<std::vector<ColumnMeta>> GetTableColumns(Session& db, const std::string& table,
                                                      CallSite where) {
  auto resolved = ResolveSchema(db, table, where);
  if (!resolved) return base::Fail(resolved.error());
  const QualifiedName& name = *resolved;
  const std::string probe_sql = oneRowStatement(SelectTarget(name));
  std::array<Param, 1> probe_params{std::int64_t{1}};
  auto probe = db.Query(probe_sql, probe_params, where);
  if (!probe) return base::Fail(probe.error());
  const bool with_datetime = db.Capabilities().DatetimePrecisionSupported;
  std::array<Param, 2> params{name.Schema, name.Table};
  auto rows = db.Query(columnStatement(with_datetime), params, where);
  if (!rows) return base::Fail(rows.error());
  std::vector<ColumnMeta> columns;
  for (const Row& row : rows->rows) {
    auto column = buildColumn(row, *probe, name.Table, db);
    if (!column) return base::Fail(column.error());
    columns.push_back(*std::move(column));
  }
  return columns;
}

}  // namespace database
