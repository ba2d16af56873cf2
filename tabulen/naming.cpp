// Naming rules: a table's struct name (singular, exported, initialisms upper-cased), a column's
// field name, the model file's base name and the table-name constant. All pure; the rule
// tables are compiled once and shared read-only.
#include "tabulen/naming.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/regex.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "tabulen/naming_rules.hpp"
#include "tabulen/unicode_text.hpp"

namespace tabulen {
namespace {

// How a character takes part in title-casing.
enum class CharClass { Cased, Word, Mid, Break };

CharClass asciiClass(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return CharClass::Cased;
  if ((c >= '0' && c <= '9') || c == '_') return CharClass::Word;
  if (c == '\'' || c == '.' || c == ':') return CharClass::Mid;
  return CharClass::Break;
}

// Outside ASCII: a character with a case is a letter; the rest follow their word-break class.
CharClass unicodeClass(char32_t rune) {
  const auto c = static_cast<UChar32>(rune);
  if (u_hasBinaryProperty(c, UCHAR_CASED)) return CharClass::Cased;
  switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
    case U_WB_ALETTER:
    case U_WB_HEBREW_LETTER:
    case U_WB_NUMERIC:
    case U_WB_EXTENDNUMLET:
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ:
      return CharClass::Word;
    case U_WB_MIDLETTER:
    case U_WB_MIDNUMLET:
    case U_WB_SINGLE_QUOTE:
      return CharClass::Mid;
    default:
      return CharClass::Break;
  }
}

CharClass classOf(const base::DecodedRune& r) {
  if (!r.valid) return CharClass::Break;
  if (r.rune < 0x80) return asciiClass(static_cast<char>(r.rune));
  return unicodeClass(r.rune);
}

// Upper-cases the first letter of every word and leaves every other character as it is.
std::string titleCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool open = false;
  while (!text.empty()) {
    const base::DecodedRune r = base::DecodeRune(text);
    const CharClass cls = classOf(r);
    if (cls == CharClass::Cased && !open) {
      base::AppendRune(out, static_cast<char32_t>(u_totitle(static_cast<UChar32>(r.rune))));
      open = true;
    } else {
      out.append(text.substr(0, r.width));
    }
    text.remove_prefix(r.width);
    if (cls == CharClass::Break) open = false;
    // Two mid-word characters in a row end the word.
    if (cls == CharClass::Mid && !text.empty() &&
        classOf(base::DecodeRune(text)) == CharClass::Mid) {
      open = false;
    }
  }
  return out;
}

std::string replaceByte(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from) {
      out.append(to);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

struct Rewrite {
  base::Regex pattern;
  std::string replacement;
};

base::Regex mustCompile(const std::string& pattern) {
  auto re = base::Regex::Compile(pattern);
  if (!re) throw std::logic_error("naming rule does not compile: " + re.error().message());
  return *std::move(re);
}

std::vector<Rewrite> compileAll(const std::vector<RewriteRule>& rules) {
  std::vector<Rewrite> out;
  out.reserve(rules.size());
  for (const RewriteRule& rule : rules) {
    out.push_back({mustCompile(rule.Pattern), rule.Replacement});
  }
  return out;
}

const std::vector<Rewrite>& singularRules() {
  static const std::vector<Rewrite> rules = compileAll(SingularRules());
  return rules;
}

const std::vector<Rewrite>& initialismRules() {
  static const std::vector<Rewrite> rules = compileAll(InitialismRules());
  return rules;
}

}  // namespace

std::string singularOf(std::string_view text) {
  for (const Rewrite& rule : singularRules()) {
    if (rule.pattern.Match(text)) return rule.pattern.ReplaceAll(text, rule.replacement);
  }
  return std::string(text);
}

std::string exportedName(std::string_view text) {
  std::string name = replaceByte(titleCase(replaceByte(text, '_', " ")), ' ', "");
  for (const Rewrite& rule : initialismRules()) {
    name = rule.pattern.ReplaceAll(name, rule.replacement);
  }
  return name;
}

std::string structNameOf(std::string_view table) { return exportedName(singularOf(table)); }

std::string fieldNameOf(std::string_view column) { return exportedName(column); }

std::string ExportedIdentifierOf(std::string_view field_name) {
  std::string out;
  out.reserve(field_name.size() + 1);
  while (!field_name.empty()) {
    const base::DecodedRune r = base::DecodeRune(field_name);
    // Go reads an identifier as letters (and "_") and decimal digits, nothing else; an
    // invalid byte would not even scan.
    if (r.valid && (r.rune == '_' || base::IsLetterRune(r.rune) || base::IsDigitRune(r.rune))) {
      out.append(field_name.substr(0, r.width));
    }
    field_name.remove_prefix(r.width);
  }
  // GORM maps only exported fields, and Go exports a name by an upper-case first letter
  // (a title-case letter such as U+01C5 does not count).
  if (out.empty() || !base::IsUpperRune(base::DecodeRune(out).rune)) out.insert(0, "X");
  return out;
}

std::vector<std::string> StructFieldNamesOf(const std::vector<std::string>& columns) {
  std::set<std::string, std::less<>> taken = {"TableName"};
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (const std::string& column : columns) {
    std::string name = ExportedIdentifierOf(fieldNameOf(column));
    while (taken.contains(name)) name += '_';
    taken.insert(name);
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> StructJSONKeysOf(const std::vector<std::string>& columns) {
  const auto changed = [](const std::string& column) {
    return column == "-" || column.find(',') != std::string::npos;
  };
  std::set<std::string, std::less<>> taken;
  for (const std::string& column : columns) {
    if (!changed(column)) taken.insert(column);
  }
  std::vector<std::string> keys;
  keys.reserve(columns.size());
  for (const std::string& column : columns) {
    if (!changed(column)) {
      keys.push_back(column);
    } else if (column == "-") {
      keys.push_back("-,");  // the name part of "-," is "-", and it is not taken: "-" is this one
    } else {
      std::string key = replaceByte(column, ',', "_");
      while (taken.contains(key)) key += '_';
      taken.insert(key);
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

base::Status checkStructName(std::string_view name) {
  static const base::Regex word = mustCompile(R"(^\w+$)");
  // An empty name would leave the model without a type to declare, so it is refused like
  // any other name that is not an identifier.
  if (name.empty() || !word.Match(name)) {
    return base::Fail("model name cannot contains invalid character");
  }
  if (name[0] < 'A' || name[0] > 'Z') return base::Fail("model name must be initial capital");
  return {};
}

std::string FileBaseNameOf(std::string_view table) { return LowerSimple(table); }

namespace {

// The operating systems and architectures the go tool knows in file names.
constexpr std::string_view kKnownOS[] = {
    "aix",   "android", "darwin", "dragonfly", "freebsd", "hurd",    "illumos", "ios",     "js",
    "linux", "nacl",    "netbsd", "openbsd",   "plan9",   "solaris", "wasip1",  "windows", "zos",
};
constexpr std::string_view kKnownArch[] = {
    "386",     "amd64",  "amd64p32", "arm",      "armbe",     "arm64",       "arm64be", "loong64",
    "mips",    "mipsle", "mips64",   "mips64le", "mips64p32", "mips64p32le", "ppc",     "ppc64",
    "ppc64le", "riscv",  "riscv64",  "s390",     "s390x",     "sparc",       "sparc64", "wasm",
};

template <std::size_t N>
bool known(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Whether the go tool builds a file of this base name only for some systems: the name up to its
// first "." is read from its first "_" on, as "_"-separated elements, a last "test" dropped.
bool buildConstrained(std::string_view name) {
  name = name.substr(0, name.find('.'));
  const std::size_t first = name.find('_');
  if (first == std::string_view::npos) return false;
  std::vector<std::string_view> parts = base::Split(name.substr(first), '_');
  if (parts.back() == "test") parts.pop_back();
  const std::size_t n = parts.size();
  if (n >= 2 && known(kKnownOS, parts[n - 2]) && known(kKnownArch, parts[n - 1])) return true;
  return n >= 1 && (known(kKnownOS, parts[n - 1]) || known(kKnownArch, parts[n - 1]));
}

}  // namespace

std::string ModelFileNameOf(std::string_view table) {
  std::string name = FileBaseNameOf(table);
  if (name.starts_with('_') || name.starts_with('.')) name.insert(0, "model");
  if (buildConstrained(name)) name.insert(std::min(name.find('.'), name.size()), "_model");
  if (name.ends_with("_test")) name += "_model";
  return name;
}

std::string TableNameConstOf(std::string_view struct_name) {
  return "TableName" + std::string(struct_name);
}

std::vector<std::string> ModelDeclarationsOf(std::string_view struct_name, bool descriptors) {
  std::vector<std::string> names = {std::string(struct_name), TableNameConstOf(struct_name)};
  if (descriptors) names.push_back(std::string(struct_name) + "Cols");
  return names;
}

}  // namespace tabulen
