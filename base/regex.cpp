#include "base/regex.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"

namespace base {
namespace {

// Go's regexp/syntax wording for each RE2 error code.
const char* GoErrorText(re2::RE2::ErrorCode code) {
  switch (code) {
    case re2::RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case re2::RE2::ErrorBadCharClass:
      return "invalid character class";
    case re2::RE2::ErrorBadCharRange:
      return "invalid character class range";
    case re2::RE2::ErrorMissingBracket:
      return "missing closing ]";
    case re2::RE2::ErrorMissingParen:
      return "missing closing )";
    case re2::RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case re2::RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case re2::RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case re2::RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case re2::RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case re2::RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case re2::RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case re2::RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case re2::RE2::ErrorPatternTooLarge:
      return "expression too large";
    default:
      return "regexp/syntax: internal error";
  }
}

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends template with "$n" / "${n}" expanded from groups, as Go's Regexp.Expand does;
// named references resolve to the empty text since the tool's patterns use only numbers.
void Expand(std::string& out, std::string_view tmpl, const re2::StringPiece* groups, int ngroups) {
  while (!tmpl.empty()) {
    const std::size_t dollar = tmpl.find('$');
    out.append(tmpl.substr(0, dollar));
    if (dollar == std::string_view::npos) return;
    tmpl.remove_prefix(dollar + 1);
    if (!tmpl.empty() && tmpl[0] == '$') {
      out.push_back('$');
      tmpl.remove_prefix(1);
      continue;
    }
    std::string_view name;
    if (!tmpl.empty() && tmpl[0] == '{') {
      const std::size_t close = tmpl.find('}');
      std::size_t i = 1;
      while (i < tmpl.size() && IsNameByte(tmpl[i])) ++i;
      if (close == std::string_view::npos || close != i || i == 1) {
        out.push_back('$');
        continue;
      }
      name = tmpl.substr(1, i - 1);
      tmpl.remove_prefix(close + 1);
    } else {
      std::size_t i = 0;
      while (i < tmpl.size() && IsNameByte(tmpl[i])) ++i;
      if (i == 0) {
        out.push_back('$');
        continue;
      }
      name = tmpl.substr(0, i);
      tmpl.remove_prefix(i);
    }
    int index = 0;
    bool numeric = true;
    for (char c : name) {
      if (c < '0' || c > '9' || index > 100000) {
        numeric = false;
        break;
      }
      index = index * 10 + (c - '0');
    }
    if (numeric && index < ngroups && groups[index].data() != nullptr) {
      out.append(groups[index].data(), groups[index].size());
    }
  }
}

// Where Go's syntax and this RE2's part, the pattern as RE2 reads it in Go's sense: Go names a
// group (?<name>re) as well as (?P<name>re), and has no \C (any byte, which could split a
// UTF-8 character). Classes and \Q...\E quotes are skipped, since neither form is special
// there.
struct Re2Text {
  std::string text;
  std::vector<std::size_t> inserted_p;  // offsets in text of each "P" put into "(?<"
  std::vector<std::size_t> any_byte;    // offsets in text of each "\C" made "\8"
};

Re2Text toRe2(std::string_view pattern) {
  Re2Text out;
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size();) {
    const std::string_view rest = pattern.substr(i);
    std::size_t take = 1;
    if (!in_class && rest.starts_with("\\Q")) {
      const std::size_t end = rest.find("\\E", 2);
      take = end == std::string_view::npos ? rest.size() : end + 2;
    } else if (rest.starts_with("\\C") && !in_class) {
      // An escape RE2 refuses as Go refuses \C; the error is put back in its words below.
      out.any_byte.push_back(out.text.size());
      out.text += "\\8";
      i += 2;
      continue;
    } else if (rest[0] == '\\') {
      take = std::min<std::size_t>(2, rest.size());
    } else if (in_class) {
      if (rest.starts_with("[:")) {
        const std::size_t end = rest.find(":]", 2);
        if (end != std::string_view::npos) take = end + 2;
      } else if (rest[0] == ']') {
        in_class = false;
      }
    } else if (rest[0] == '[') {
      in_class = true;
      // A "]" first in the class (after an optional "^") is a member, not its end.
      if (rest.size() > take && rest[take] == '^') ++take;
      if (rest.size() > take && rest[take] == ']') ++take;
    } else if (rest.starts_with("(?<")) {
      out.text += "(?";
      out.inserted_p.push_back(out.text.size());
      out.text += 'P';
      i += 2;
      continue;
    }
    out.text.append(rest.substr(0, take));
    i += take;
  }
  return out;
}

// RE2's error argument, a piece of the text it compiled, as the same piece of the pattern.
std::string errorArgOf(const Re2Text& re2_text, const std::string& arg) {
  const std::size_t at = re2_text.text.find(arg);
  if (at == std::string::npos) return arg;
  std::string out;
  for (std::size_t i = at; i < at + arg.size(); ++i) {
    bool skip = false;
    for (std::size_t p : re2_text.inserted_p) skip |= p == i;
    for (std::size_t c : re2_text.any_byte) {
      if (c + 1 == i) {
        out.push_back('C');
        skip = true;
      }
    }
    if (!skip) out.push_back(re2_text.text[i]);
  }
  return out;
}

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  const Re2Text re2_text = toRe2(pattern);
  auto re = std::make_shared<re2::RE2>(re2_text.text, options);
  if (!re->ok()) {
    const std::string arg = errorArgOf(re2_text, re->error_arg());
    return Fail("error parsing regexp: " + std::string(GoErrorText(re->error_code())) + ": `" +
                arg + "`");
  }
  Regex r;
  r.re_ = std::move(re);
  return r;
}

bool Regex::Match(std::string_view text) const {
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *re_);
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view replacement) const {
  const int ngroups = 1 + re_->NumberOfCapturingGroups();
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(ngroups));
  const re2::StringPiece src(text.data(), text.size());
  std::string out;
  std::size_t last_end = 0;
  std::size_t search = 0;
  while (search <= text.size()) {
    if (!re_->Match(src, search, text.size(), re2::RE2::UNANCHORED, groups.data(), ngroups)) break;
    const auto start = static_cast<std::size_t>(groups[0].data() - text.data());
    const std::size_t end = start + groups[0].size();
    out.append(text.substr(last_end, start - last_end));
    // An empty match right after the previous match is not replaced again.
    if (end > last_end || start == 0) Expand(out, replacement, groups.data(), ngroups);
    last_end = end;
    std::size_t width = 1;
    if (search < text.size())
      width = std::max<std::size_t>(1, DecodeRune(text.substr(search)).width);
    if (search + width > end) {
      search += width;
    } else {
      search = end;
    }
  }
  if (last_end < text.size()) out.append(text.substr(last_end));
  return out;
}

}  // namespace base
