// A column default in the form GORM's schema parser takes for the field's Go type. GORM parses
// the default of a bool with strconv.ParseBool, of an integer with ParseInt or ParseUint (base
// 0, 64 bits), of a float with ParseFloat, and takes a string's default with surrounding white
// space, then single quotes, then double quotes trimmed; a default with "(" and ")", or the
// text null, it leaves to the database. A model whose default fails that parse fails in every
// GORM call, and GORM sets a zero field to the parsed default on create, so a default that has
// no such form, or that the field's type can't hold, is left out.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "tabulen/model_field.hpp"

namespace tabulen {
namespace {

enum class GormKind { Bool, Int, Uint, Float, String, Unparsed };

// How GORM parses the default of a Go type, and for integers the bits the type holds.
struct GoKind {
  GormKind kind = GormKind::Unparsed;
  int bits = 64;
};

GoKind kindOf(std::string_view type) {
  while (type.starts_with('*')) type.remove_prefix(1);
  if (type.starts_with("sql.Null[") && type.ends_with("]")) {
    return kindOf(type.substr(9, type.size() - 10));
  }
  static constexpr struct {
    std::string_view type;
    GoKind kind;
  } kKinds[] = {
      {"bool", {GormKind::Bool}},
      {"sql.NullBool", {GormKind::Bool}},
      {"int", {GormKind::Int}},
      {"int8", {GormKind::Int, 8}},
      {"int16", {GormKind::Int, 16}},
      {"int32", {GormKind::Int, 32}},
      {"rune", {GormKind::Int, 32}},
      {"int64", {GormKind::Int}},
      {"sql.NullInt64", {GormKind::Int}},
      {"sql.NullInt32", {GormKind::Int, 32}},
      {"sql.NullInt16", {GormKind::Int, 16}},
      {"uint", {GormKind::Uint}},
      {"uint8", {GormKind::Uint, 8}},
      {"byte", {GormKind::Uint, 8}},
      {"sql.NullByte", {GormKind::Uint, 8}},
      {"uint16", {GormKind::Uint, 16}},
      {"uint32", {GormKind::Uint, 32}},
      {"uint64", {GormKind::Uint}},
      {"uintptr", {GormKind::Uint}},
      {"float32", {GormKind::Float}},
      {"float64", {GormKind::Float}},
      {"sql.NullFloat64", {GormKind::Float}},
      {"string", {GormKind::String}},
      {"sql.NullString", {GormKind::String}},
  };
  for (const auto& entry : kKinds) {
    if (entry.type == type) return entry.kind;
  }
  // Times, bytes and types of other packages: GORM parses no default of theirs here.
  return {};
}

// GORM's own test for a default it leaves to the database.
bool leftToTheDatabase(std::string_view value) {
  return (value.find('(') != std::string_view::npos && value.find(')') != std::string_view::npos) ||
         base::AsciiLower(value) == "null";
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A bit literal b'101' as MySQL reports a BIT default; nullopt for any other text or more
// than 64 bits.
std::optional<std::uint64_t> bitLiteral(std::string_view text) {
  if (text.size() < 3 || text.substr(0, 2) != "b'" || text.back() != '\'') return std::nullopt;
  const std::string_view bits = text.substr(2, text.size() - 3);
  if (bits.empty() || bits.size() > 64) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : bits) {
    if (c != '0' && c != '1') return std::nullopt;
    value = value * 2 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// An integer default as a decimal literal that base 0 reads as written (no leading zeros, which
// would read as octal), within the bits of the field's type: GORM sets the field to it.
std::optional<std::string> integerDefault(std::string_view value, bool is_unsigned, int bits) {
  const std::uint64_t umax = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
  const std::int64_t smax = static_cast<std::int64_t>(umax >> 1);
  if (auto literal = bitLiteral(value)) {
    if (*literal > (is_unsigned ? umax : static_cast<std::uint64_t>(smax))) return std::nullopt;
    return std::to_string(*literal);
  }
  std::string_view digits = value;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (!allDigits(digits) || (negative && is_unsigned)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const std::string text = (negative ? "-" : "") + std::string(digits);
  const char* end = text.data() + text.size();
  if (is_unsigned) {
    std::uint64_t out = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || ptr != end || out > umax) return std::nullopt;
  } else {
    std::int64_t out = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || ptr != end || out > smax || out < -smax - 1) return std::nullopt;
  }
  return text == "-0" ? "0" : text;
}

// A decimal number as MySQL reports FLOAT, DOUBLE and DECIMAL defaults.
bool isDecimalNumber(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) text.remove_prefix(1);
  const std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  if (e != std::string_view::npos) {
    std::string_view exponent = text.substr(e + 1);
    if (exponent.starts_with('-') || exponent.starts_with('+')) exponent.remove_prefix(1);
    if (!allDigits(exponent) || exponent.size() > 3) return false;
  }
  const std::size_t dot = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : mantissa.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  return (whole.empty() || allDigits(whole)) && (fraction.empty() || allDigits(fraction));
}

std::optional<std::string> boolDefault(std::string_view value) {
  static constexpr std::string_view kParsed[] = {"1", "t", "T", "TRUE",  "true",  "True",
                                                 "0", "f", "F", "FALSE", "false", "False"};
  for (const std::string_view parsed : kParsed) {
    if (value == parsed) return std::string(value);
  }
  const auto bits = bitLiteral(value);
  if (bits && *bits <= 1) return *bits ? "true" : "false";
  return std::nullopt;
}

bool isQuote(char c) { return c == '\'' || c == '"'; }

// The written default whose trimmed form is value: as it is when its ends hold no white space
// and no quote, else in single quotes, or in double quotes where its ends hold a single quote.
// An end of value that is a double quote survives no form.
std::optional<std::string> stringDefault(const std::string& value) {
  if (value.empty()) return value;
  const bool clean = base::TrimSpace(value).size() == value.size() && !isQuote(value.front()) &&
                     !isQuote(value.back());
  if (clean) return value;
  if (value.front() == '"' || value.back() == '"') return std::nullopt;
  if (value.front() == '\'' || value.back() == '\'') return "\"" + value + "\"";
  return "'" + value + "'";
}

}  // namespace

std::optional<std::string> GormDefaultOf(std::string_view type, const std::string& written,
                                         const database::ColumnMeta& column) {
  const GoKind go = kindOf(type);
  const GormKind kind = go.kind;
  if (kind == GormKind::Unparsed) return written;
  if (kind == GormKind::String) {
    const std::string value = column.DefaultValue.value_or(written);
    if (leftToTheDatabase(value)) return value;
    return stringDefault(value);
  }
  if (leftToTheDatabase(written)) return written;
  switch (kind) {
    case GormKind::Bool:
      return boolDefault(written);
    case GormKind::Int:
    case GormKind::Uint:
      return integerDefault(written, kind == GormKind::Uint, go.bits);
    case GormKind::Float:
      if (auto bits = bitLiteral(written)) return std::to_string(*bits);
      if (isDecimalNumber(written)) return written;
      return std::nullopt;
    default:
      return written;
  }
}

}  // namespace tabulen
