// Parser and loader of the ".env" file. The format is the common dotenv one; users write these
// files by hand, so every quirk of it (separators, quoting, escapes, inline comments, references
// to earlier keys) is kept exactly, and a malformed file applies nothing at all.
#include "cmd/vantrex/dotenv.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <map>
#include <set>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace cli {
namespace {

// Far above any hand-written environment file.
constexpr std::size_t kDotenvLimit = 1u << 20;

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Vars = std::map<std::string, std::string, std::less<>>;

// Blanks separate tokens within a line; a line feed is not one of them.
bool isBlank(char32_t r) {
  return r == '\t' || r == '\v' || r == '\f' || r == '\r' || r == ' ' || r == 0x85 || r == 0xA0;
}

bool isWhiteSpace(char32_t r) {
  return r == '\n' || isBlank(r) || (r > 0xFF && u_isUWhiteSpace(r));
}

bool isKeyChar(char32_t r) {
  if (r == '_' || r == '.' || (r < 0x80 && std::isalnum(static_cast<int>(r)))) return true;
  return r >= 0x80 && (U_GET_GC_MASK(r) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// An invalid byte decodes as U+FFFD, which is neither blank nor a key character.
base::DecodedRune runeAt(std::string_view text, std::size_t pos) {
  return base::DecodeRune(text.substr(pos));
}

// "\n" and "\r" become control characters; then a backslash before anything but "$" is dropped.
std::string expandEscapes(std::string_view s) {
  std::string once;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size() || s[i + 1] == '\n') {
      once += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == 'n' || c == 'r')
      once += c == 'n' ? '\n' : '\r';
    else
      once += '\\', once += c;
  }
  std::string out;
  for (std::size_t i = 0; i < once.size(); ++i) {
    if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] != '$') ++i;
    out += once[i];
  }
  return out;
}

bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The end of a reference "$", "{"?, NAME?, "}"? that starts at dollar; name receives NAME.
// "$(" is not a reference: command substitution is not something a dotenv file can ask for.
std::size_t referenceEnd(std::string_view s, std::size_t dollar, std::string_view& name) {
  std::size_t j = dollar + 1;
  if (j < s.size() && s[j] == '{') ++j;
  const std::size_t name_start = j;
  while (j < s.size() && isNameChar(s[j])) ++j;
  name = s.substr(name_start, j - name_start);
  if (j < s.size() && s[j] == '}') ++j;
  return j;
}

// Replaces references with the values of earlier keys of the same file (never the process
// environment); "\$" keeps the reference as literal text.
std::string expandVariables(std::string_view s, const Vars& vars) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const bool escaped = s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '$';
    if (!escaped && s[i] != '$') {
      out += s[i++];
      continue;
    }
    const std::size_t dollar = escaped ? i + 1 : i;
    std::string_view name;
    const std::size_t end = referenceEnd(s, dollar, name);
    if (escaped || name.empty()) {
      out += s.substr(dollar, end - dollar);
    } else if (const auto it = vars.find(name); it != vars.end()) {
      out += it->second;
    }
    i = end;
  }
  return out;
}

class DotenvParser {
 public:
  explicit DotenvParser(std::string text) : text_(std::move(text)) {}

  std::optional<Pairs> Parse() {
    Pairs pairs;
    while (skipToStatement()) {
      auto key = parseKey();
      if (!key) return std::nullopt;
      auto value = parseValue();
      if (!value) return std::nullopt;
      vars_[*key] = *value;
      pairs.emplace_back(std::move(*key), std::move(*value));
    }
    return pairs;
  }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }

  void skipWhile(bool (*pred)(char32_t)) {
    for (base::DecodedRune r; !atEnd() && pred((r = runeAt(text_, pos_)).rune);) pos_ += r.width;
  }

  // Skips white space and comment lines; false at the end of the text.
  bool skipToStatement() {
    while (true) {
      skipWhile(isWhiteSpace);
      if (atEnd()) return false;
      if (text_[pos_] != '#') return true;
      pos_ = text_.find('\n', pos_);
      if (pos_ == std::string::npos) return false;
    }
  }

  // key = ["export" blank+] (letter | digit | "_" | "." | blank)* ("=" | ":")
  std::optional<std::string> parseKey() {
    skipWhile(isBlank);
    if (text_.compare(pos_, 6, "export") == 0 && pos_ + 6 < text_.size() &&
        isBlank(runeAt(text_, pos_ + 6).rune)) {
      pos_ += 6;
      skipWhile(isBlank);
    }
    if (atEnd()) return std::nullopt;
    std::string key;  // stays empty for trailing text without a separator
    for (std::size_t i = pos_; i < text_.size();) {
      const auto r = runeAt(text_, i);
      if (r.rune == '=' || r.rune == ':') {
        key = base::TrimRightFunc(std::string_view(text_).substr(pos_, i - pos_), isWhiteSpace);
        pos_ = i + 1;
        break;
      }
      if (!r.valid || !(isBlank(r.rune) || isKeyChar(r.rune))) return std::nullopt;
      i += r.width;
    }
    skipWhile(isBlank);
    return key;
  }

  std::optional<std::string> parseValue() {
    if (atEnd() || (text_[pos_] != '"' && text_[pos_] != '\'')) return parseUnquoted();
    return parseQuoted(text_[pos_]);
  }

  // The rest of the line, cut at the last " #" comment and trimmed.
  std::string parseUnquoted() {
    const std::size_t end = std::min(text_.find_first_of("\r\n", pos_), text_.size());
    std::string_view line = std::string_view(text_).substr(pos_, end - pos_);
    std::size_t cut = line.size();
    bool prev_blank = false;
    for (std::size_t i = 0; i < line.size();) {
      const auto r = runeAt(line, i);
      if (r.rune == '#' && prev_blank) cut = i;
      prev_blank = isBlank(r.rune);
      i += r.width;
    }
    pos_ = end;
    return expandVariables(base::TrimFunc(line.substr(0, cut), isBlank), vars_);
  }

  // Runs to the first quote of the same kind not preceded by a backslash, across line ends.
  std::optional<std::string> parseQuoted(char quote) {
    std::size_t close = pos_ + 1;
    while (close < text_.size() && (text_[close] != quote || text_[close - 1] == '\\')) ++close;
    if (close >= text_.size()) return std::nullopt;
    std::string_view inner = std::string_view(text_).substr(pos_ + 1, close - pos_ - 1);
    while (!inner.empty() && inner.front() == quote) inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == quote) inner.remove_suffix(1);
    pos_ = close + 1;
    if (quote == '\'') return std::string(inner);
    return expandVariables(expandEscapes(inner), vars_);
  }

  std::string text_;
  std::size_t pos_ = 0;
  Vars vars_;  // values assigned so far, for references
};

std::string normalizeLineEnds(std::string_view content) {
  std::string out;
  out.reserve(content.size());
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    out += content[i];
  }
  return out;
}

std::set<std::string, std::less<>> environmentNames() {
  std::set<std::string, std::less<>> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    names.emplace(entry.substr(0, entry.find('=')));
  }
  return names;
}

}  // namespace

std::optional<Pairs> ParseDotenv(std::string_view content) {
  return DotenvParser(normalizeLineEnds(content)).Parse();
}

void LoadDotenv() {
  // A ".env" that is a FIFO, a device or huge is refused, saying why: read, it would block or
  // never end. A link to a regular file is the user's own choice and is read.
  const auto read =
      base::ReadRegularFileAt(AT_FDCWD, ".env", kDotenvLimit, base::Follow::kLinks, ".env");
  if (!read || !read->data) {
    // A directory is only unreadable, and silent as any unreadable file.
    struct stat st {};
    const bool dir = ::stat(".env", &st) == 0 && S_ISDIR(st.st_mode);
    if (read && !read->refused.empty() && !dir) {
      base::WriteStderr("warning: .env ignored: it is " + read->refused + "\n");
    }
    return;
  }
  const auto pairs = ParseDotenv(*read->data);
  if (!pairs) return;
  // Taken once, so that a key repeated in the file still counts as not set before.
  const auto existing = environmentNames();
  for (const auto& [key, value] : *pairs) {
    if (key.empty() || value.find('\0') != std::string::npos || existing.contains(key)) continue;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
}

}  // namespace cli
