// RE2 behind a small wrapper whose compile errors read like Go's regexp package:
// "error parsing regexp: missing closing ): `^($`".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace re2 {
class RE2;
}

namespace base {

class Regex {
 public:
  // Compiles pattern with RE2 syntax in its default (Perl-like, UTF-8, case-sensitive) mode.
  static Result<Regex> Compile(std::string_view pattern);

  // True when the pattern matches anywhere in text.
  bool Match(std::string_view text) const;

  // Replaces every non-overlapping match, left to right, by replacement, in which "${1}" or
  // "$1" stands for the first group's text (empty when it took no part), as Go's
  // Regexp.ReplaceAllString does.
  std::string ReplaceAll(std::string_view text, std::string_view replacement) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace base
