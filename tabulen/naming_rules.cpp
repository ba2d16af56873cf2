/*
 * Expands short word tables into ordered lists of pattern and replacement pairs, one for turning
 * plurals into singulars and one for writing initialisms in capitals. Nothing is matched here; the
 * patterns are only put together as text. The order of each list is part of its meaning, because
 * an early entry can catch a word that a later, broader one would change differently.
 */
#include "tabulen/naming_rules.hpp"

#include <utility>

#include "base/strings.hpp"

namespace tabulen {
namespace {

const std::vector<std::string> kUncountables = {
    "equipment", "information", "rice",  "money", "species",
    "series",    "fish",        "sheep", "jeans", "police",
};

// (singular, plural)
const std::vector<std::pair<std::string, std::string>> kIrregulars = {
    {"person", "people"}, {"man", "men"},    {"child", "children"},
    {"sex", "sexes"},     {"move", "moves"}, {"mombie", "mombies"},
};

// Narrow patterns stand before broad ones: "(ss)$" keeps "class" whole before "s$" could cut it to
// "clas". Letters in a pattern must be literals, since SingularRules upper-cases the whole text
// and an escape such as \d would change its meaning.
const std::vector<RewriteRule> kSuffixRules = {
    {"(database)s$", "${1}"},
    {"(quiz)zes$", "${1}"},
    {"(matr)ices$", "${1}ix"},
    {"(vert|ind)ices$", "${1}ex"},
    {"^(ox)en", "${1}"},
    {"(alias|status)(es)?$", "${1}"},
    {"(octop|vir)(us|i)$", "${1}us"},
    {"^(a)x[ie]s$", "${1}xis"},
    {"(cris|test)(is|es)$", "${1}is"},
    {"(shoe)s$", "${1}"},
    {"(o)es$", "${1}"},
    {"(bus)(es)?$", "${1}"},
    {"^(m|l)ice$", "${1}ouse"},
    {"(x|ch|ss|sh)es$", "${1}"},
    {"(c)ookies$", "${1}ookie"},
    {"(m)ovies$", "${1}ovie"},
    {"(s)eries$", "${1}eries"},
    {"([^aeiouy]|qu)ies$", "${1}y"},
    {"([lr])ves$", "${1}f"},
    {"(tive)s$", "${1}"},
    {"(hive)s$", "${1}"},
    {"([^f])ves$", "${1}fe"},
    {"(^analy)(sis|ses)$", "${1}sis"},
    {"((a)naly|(b)a|(d)iagno|(p)arenthe|(p)rogno|(s)ynop|(t)he)(sis|ses)$", "${1}sis"},
    {"([ti])a$", "${1}um"},
    {"(n)ews$", "${1}ews"},
    {"(ss)$", "${1}"},
    {"s$", ""},
};

const std::vector<std::string> kInitialisms = {
    "API", "ASCII", "CPU", "CSS",  "DNS", "EOF", "GUID", "HTML", "HTTP", "HTTPS", "ID",
    "IP",  "JSON",  "LHS", "QPS",  "RAM", "RHS", "RPC",  "SLA",  "SMTP", "SSH",   "TLS",
    "TTL", "UID",   "UI",  "UUID", "URI", "URL", "UTF8", "VM",   "XML",  "XSRF",  "XSS",
};

// The rule texts are ASCII, so byte-wise case changes are exact.
// First letter upper case; with lower_rest the remaining letters lower case.
std::string capitalised(std::string text, bool lower_rest) {
  if (lower_rest) text = base::AsciiLower(text);
  if (!text.empty()) text[0] = base::AsciiUpper(text.substr(0, 1))[0];
  return text;
}

}  // namespace

std::vector<RewriteRule> SingularRules() {
  std::vector<RewriteRule> rules;
  // The word is replaced by itself, which shields it from the suffix rules: "species" would
  // otherwise become "specy".
  for (const std::string& word : kUncountables) rules.push_back({"^(?i)(" + word + ")$", "${1}"});
  for (const auto& [singular, plural] : kIrregulars) {
    // Only the end is anchored, so compounds follow too: "salespeople" gives "salesperson".
    rules.push_back({base::AsciiUpper(plural) + "$", base::AsciiUpper(singular)});
    rules.push_back({capitalised(plural, false) + "$", capitalised(singular, false)});
    rules.push_back({plural + "$", singular});
  }
  for (const RewriteRule& rule : kSuffixRules) {
    // The upper-case variant comes before the case-blind one, so "MATRICES" gives "MATRIX" and not
    // "MATRix".
    rules.push_back({base::AsciiUpper(rule.Pattern), base::AsciiUpper(rule.Replacement)});
    rules.push_back(rule);
    rules.push_back({"(?i)" + rule.Pattern, rule.Replacement});
  }
  return rules;
}

std::vector<RewriteRule> InitialismRules() {
  std::vector<RewriteRule> rules;
  for (const std::string& word : kInitialisms) {
    // The group takes the character after the word and $1 puts it back: "UserId" becomes "UserID",
    // while "Identity" stays because "e" follows "Id".
    rules.push_back({capitalised(word, true) + "([A-Z]|$|_)", word + "$1"});
  }
  return rules;
}

}  // namespace tabulen
