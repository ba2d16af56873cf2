#include "base/regex.hpp"

#include <re2/re2.h>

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

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_shared<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) {
    return Fail("error parsing regexp: " + std::string(GoErrorText(re->error_code())) + ": `" +
                re->error_arg() + "`");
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
