/*
 * Exercises the rewrite rules behind the naming functions from two sides: by the singular forms
 * they produce, and by the position and text of selected entries in the tables. The position
 * matters because the first rule that matches ends the search. An entry put in the wrong place can
 * therefore change names that have nothing to do with it.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tabulen/naming.hpp"
#include "tabulen/naming_rules.hpp"
#include "tests/tabulen/text_cases.hpp"

namespace tabulen {
namespace {

// Each case is named after the rule it should reach. Uncountable words match only as the whole
// name, so "species" stays but "ps_species" falls through to the rule for "ies" and becomes
// "ps_specy". Odd results such as "ps_glofe" are pinned on purpose: they end up in generated type
// names. "oxen_logs" shows that one rule is applied and no more, since the final "s" is still
// there afterwards. Upper-case variants keep the capitals, as in "MATRICES" to "MATRIX".
TEST(SingularTest, SingularFormsByRule) {
  expectAll(singularOf, {
                            {"uncountable, capitalised", "Series", "Series"},
                            {"uncountable, upper case", "FISH", "FISH"},
                            {"uncountable only when whole", "ps_species", "ps_specy"},
                            {"uncountable inside a name", "ps_sheep", "ps_sheep"},
                            {"irregular upper case", "PEOPLE", "PERSON"},
                            {"irregular capitalised", "Children", "Child"},
                            {"irregular at a word end", "salesmen", "salesman"},
                            {"irregular upper at a word end", "SALESMEN", "SALESMAN"},
                            {"irregular before the ves rule", "ps_removes", "ps_remove"},
                            {"irregular suffix", "ps_people", "ps_person"},
                            {"irregular sexes", "sexes", "sex"},
                            {"database before the s rule", "ps_databases", "ps_database"},
                            {"quiz", "quizzes", "quiz"},
                            {"matrix", "matrices", "matrix"},
                            {"matrix upper variant", "MATRICES", "MATRIX"},
                            {"matrix case-insensitive variant", "Matrices", "Matrix"},
                            {"vertex", "vertices", "vertex"},
                            {"index", "ps_indices", "ps_index"},
                            {"ox anchored at the start only", "oxen_logs", "ox_logs"},
                            {"status", "ps_statuses", "ps_status"},
                            {"status singular stays", "ps_status", "ps_status"},
                            {"octopus", "octopi", "octopus"},
                            {"virus", "viri", "virus"},
                            {"axis", "axes", "axis"},
                            {"crisis", "crises", "crisis"},
                            {"shoe", "shoes", "shoe"},
                            {"hero", "heroes", "hero"},
                            {"bus", "buses", "bus"},
                            {"mouse", "mice", "mouse"},
                            {"box", "boxes", "box"},
                            {"box, mixed case", "BOXes", "BOX"},
                            {"cookie", "cookies", "cookie"},
                            {"movie", "movies", "movie"},
                            {"series inside a name", "ps_series", "ps_series"},
                            {"y after a consonant", "ps_queries", "ps_query"},
                            {"y after qu", "soliloquies", "soliloquy"},
                            {"upper variant class matches lower case", "CategorIES", "CategorY"},
                            {"lves before ves", "ps_wolves", "ps_wolf"},
                            {"ves to fe", "ps_gloves", "ps_glofe"},
                            {"ves to fe after i", "ps_lives", "ps_life"},
                            {"tive", "ps_natives", "ps_native"},
                            {"hive", "archives", "archive"},
                            {"analysis at the start", "analyses", "analysis"},
                            {"analysis inside", "ps_analyses", "ps_analysis"},
                            {"basis", "ps_bases", "ps_basis"},
                            {"thesis", "theses", "thesis"},
                            {"datum", "meta_data", "meta_datum"},
                            {"news", "ps_news", "ps_news"},
                            {"double s", "ps_address", "ps_address"},
                            {"final s", "ps_orders", "ps_order"},
                            {"final S", "PS_ORDERS", "PS_ORDER"},
                            {"no rule", "ps_orders_history", "ps_orders_history"},
                            {"empty", "", ""},
                        });
}
// Uncountable words come first and write the word back unchanged, which shields "news" and the
// like from the final "s" rule at the end of the table. Irregular words follow, then the general
// patterns.
TEST(SingularTest, RuleTablesInOrder) {
  const std::vector<RewriteRule> rules = SingularRules();
  // Guards the indexing below: the highest pick is 111, the last valid index. The count also has
  // to be updated when a rule is added or removed.
  ASSERT_EQ(rules.size(), 112u);
  // The picks sit at the borders between groups, so an inserted rule shifts at least one of them.
  // Rules tend to come as upper case, lower case and case-insensitive, seen in full at 28 to 30;
  // the most permissive is last, or it would take names meant for the stricter two.
  const struct {
    std::size_t index;
    const char* pattern;
    const char* replacement;
  } picks[] = {
      {0, "^(?i)(equipment)$", "${1}"},
      {9, "^(?i)(police)$", "${1}"},
      {10, "PEOPLE$", "PERSON"},
      {11, "People$", "Person"},
      {12, "people$", "person"},
      {27, "mombies$", "mombie"},
      {28, "(DATABASE)S$", "${1}"},
      {29, "(database)s$", "${1}"},
      {30, "(?i)(database)s$", "${1}"},
      {39, "(?i)(vert|ind)ices$", "${1}ex"},
      {40, "^(OX)EN", "${1}"},
      {109, "S$", ""},
      {111, "(?i)s$", ""},
  };
  for (const auto& p : picks) {
    SCOPED_TRACE(p.index);
    // Compared as text, so even an equivalent way of writing the expression fails here.
    EXPECT_EQ(rules[p.index].Pattern, p.pattern);
    EXPECT_EQ(rules[p.index].Replacement, p.replacement);
  }
  // The initialism table is separate and is used differently: its rules are passes that run one
  // after another, not alternatives.
  const std::vector<RewriteRule> passes = InitialismRules();
  ASSERT_EQ(passes.size(), 33u);
  // The group holds whatever follows the word, and the replacement puts it back through $1.
  // Without that, "ApiKey" would lose its "K".
  EXPECT_EQ(passes[0].Pattern, "Api([A-Z]|$|_)");
  EXPECT_EQ(passes[0].Replacement, "API$1");
  EXPECT_EQ(passes[28].Pattern, "Utf8([A-Z]|$|_)");
  // The last entry, which together with the count fixes the end of the table.
  EXPECT_EQ(passes[32].Pattern, "Xss([A-Z]|$|_)");
}

}  // namespace
}  // namespace tabulen
