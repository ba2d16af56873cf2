// The constant rule tables behind the naming functions, as ordered pattern/replacement
// pairs in RE2 syntax ("${1}" is the first group). Exposed so that their order can be tested.
#pragma once

#include <string>
#include <vector>

namespace tabulen {

struct RewriteRule {
  std::string Pattern;
  std::string Replacement;
};

// The singularisation patterns in the order they are tried: uncountable words, then three
// variants of every irregular pair, then three variants of every suffix rule.
std::vector<RewriteRule> SingularRules();

// One pass per initialism (the words written in upper case inside identifiers), in pass
// order: its capitalised form before an upper-case letter or the end.
std::vector<RewriteRule> InitialismRules();

}  // namespace tabulen
