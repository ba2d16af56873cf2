// The project file's bounds; see toml_bounds.hpp. The scan follows TOML 1.0's grammar where it
// matters for depth (what is a string, a comment, a header, a key, a container) and accepts
// more than the grammar elsewhere (any byte beyond ASCII in a bare key, newlines in inline
// tables): it can only count deeper than the parser would, never shallower. Where it meets what
// TOML does not allow, it goes on at the next line, as the parser would have stopped there.
#include "cmd/vantrex/toml_bounds.hpp"

#include <optional>

namespace cli {
namespace {

struct Where {
  int line = 1;
  int col = 1;
};

class Scan {
 public:
  Scan(std::string_view text, const std::string& path) : text_(text), path_(path) {
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;  // the byte order mark the parser skips
  }

  // toml = expression *( newline expression )
  base::Status File() {
    while (!done()) {
      skipBlank();
      if (done()) break;
      if (at("\n") || at("\r")) {
        next();
        continue;
      }
      if (at("#")) {
        skipComment();
        continue;
      }
      base::Status status = at("[") ? header() : keyValue(table_depth_);
      if (!status) return status;
      skipLine();
    }
    return {};
  }

 private:
  bool done() const { return at_ >= text_.size(); }
  bool at(std::string_view s) const { return text_.substr(at_).starts_with(s); }
  char peek() const { return done() ? '\0' : text_[at_]; }

  // One byte on; lines and columns as the parser counts them (columns in code points).
  void next() {
    const unsigned char c = static_cast<unsigned char>(text_[at_++]);
    if (c == '\n') {
      ++where_.line;
      where_.col = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++where_.col;
    }
  }
  void skip(std::size_t n) {
    for (std::size_t i = 0; i < n && !done(); ++i) next();
  }

  void skipBlank() {
    while (peek() == ' ' || peek() == '\t') next();
  }
  void skipComment() {
    while (!done() && peek() != '\n') next();
  }
  // Blanks, comments and newlines, as they may stand between the values of an array.
  void skipSpace() {
    for (;;) {
      skipBlank();
      if (at("#")) skipComment();
      if (peek() != '\n' && peek() != '\r') return;
      next();
    }
  }
  // The rest of the line: a comment, or what the parser will refuse.
  void skipLine() {
    while (!done() && peek() != '\n') next();
  }

  base::Status fail(const Where& where, const std::string& what) const {
    return base::Fail(path_ + ":" + std::to_string(where.line) + ":" + std::to_string(where.col) +
                      ": " + what);
  }
  base::Status deeper(const Where& where) const {
    return fail(where, "nested more than " + std::to_string(kMaxTomlDepth) +
                           " levels deep (each part of a table header or dotted key, each "
                           "array and each inline table is one level)");
  }

  // basic-string = '"' *( unescaped / escaped ) '"'; literal-string = "'" *literal-char "'";
  // their multi-line forms open with three quotes and end with three (a closing run of up to
  // five quotes keeps the first two as content). A single-line string ends at the line's end
  // when it is not closed: the parser refuses it there.
  void skipString() {
    const char quote = peek();
    const bool escapes = quote == '"';
    if (at(std::string(3, quote))) {
      skip(3);
      while (!done()) {
        if (escapes && peek() == '\\') {
          skip(2);
          continue;
        }
        if (at(std::string(3, quote))) {
          std::size_t run = 0;
          while (run < 5 && at_ + run < text_.size() && text_[at_ + run] == quote) ++run;
          skip(run);
          return;
        }
        next();
      }
      return;
    }
    next();
    while (!done() && peek() != quote && peek() != '\n') {
      if (escapes && peek() == '\\') next();
      if (!done() && peek() != '\n') next();
    }
    if (peek() == quote) next();
  }

  static bool bareKeyByte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || static_cast<unsigned char>(c) >= 0x80;
  }

  // key = simple-key *( ws "." ws simple-key ): its parts, or nullopt when no key starts here.
  // A key beyond the length bound fails.
  base::Result<std::optional<int>> key() {
    const Where start = where_;
    const std::size_t from = at_;
    int parts = 0;
    for (;;) {
      skipBlank();
      if (peek() == '"' || peek() == '\'') {
        skipString();
      } else if (bareKeyByte(peek())) {
        while (bareKeyByte(peek())) next();
      } else {
        break;
      }
      ++parts;
      if (at_ - from > kMaxTomlKeyBytes) {
        return base::Fail(
            fail(start, "key longer than " + std::to_string(kMaxTomlKeyBytes) + " bytes").error());
      }
      skipBlank();
      if (peek() != '.') break;
      next();
    }
    if (parts == 0) return std::optional<int>{};
    return std::optional<int>{parts};
  }

  // std-table = "[" key "]"; array-table = "[[" key "]]". The keys that follow are that deep.
  base::Status header() {
    const Where start = where_;
    next();
    const bool array = at("[");
    if (array) next();
    auto parts = key();
    if (!parts) return base::Fail(parts.error());
    if (!*parts) return {};
    const int depth = **parts + (array ? 1 : 0);
    if (depth > kMaxTomlDepth) return deeper(start);
    table_depth_ = depth;
    return {};
  }

  // keyval = key keyval-sep val, in a table whose keys start at depth.
  base::Status keyValue(int depth) {
    const Where start = where_;
    auto parts = key();
    if (!parts) return base::Fail(parts.error());
    if (!*parts) return {};
    const int value_depth = depth + **parts;
    if (value_depth > kMaxTomlDepth) return deeper(start);
    skipBlank();
    if (peek() != '=') return {};
    next();
    return value(value_depth);
  }

  // val = string / boolean / array / inline-table / date-time / float / integer, at depth.
  base::Status value(int depth) {
    skipBlank();
    const Where start = where_;
    if (peek() == '"' || peek() == '\'') {
      skipString();
      return {};
    }
    if (peek() == '[') {
      if (depth > kMaxTomlDepth) return deeper(start);
      next();
      return array(depth);
    }
    if (peek() == '{') {
      if (depth > kMaxTomlDepth) return deeper(start);
      next();
      return inlineTable(depth);
    }
    // A scalar (a date-time may hold a space) ends where a separator, a comment or the line
    // does.
    while (!done() && peek() != ',' && peek() != ']' && peek() != '}' && peek() != '#' &&
           peek() != '\n' && peek() != '\r') {
      next();
    }
    return {};
  }

  // array = "[" [ array-values ] ws-comment-newline "]", after its "[".
  base::Status array(int depth) {
    for (;;) {
      skipSpace();
      if (peek() == ']') {
        next();
        return {};
      }
      if (auto element = value(depth + 1); !element) return element;
      skipSpace();
      if (peek() == ',') {
        next();
        continue;
      }
      if (peek() == ']') next();
      return {};  // closed, or not TOML: the parser stops there
    }
  }

  // inline-table = "{" [ keyval *( "," keyval ) ] "}", after its "{".
  base::Status inlineTable(int depth) {
    for (;;) {
      skipSpace();
      if (peek() == '}') {
        next();
        return {};
      }
      const std::size_t before = at_;
      if (auto entry = keyValue(depth); !entry) return entry;
      if (at_ == before) return {};
      skipSpace();
      if (peek() == ',') {
        next();
        continue;
      }
      if (peek() == '}') next();
      return {};
    }
  }

  std::string_view text_;
  const std::string& path_;
  std::size_t at_ = 0;
  Where where_;
  int table_depth_ = 0;  // the depth of the keys of the table the last header opened
};

}  // namespace

base::Status CheckTomlBounds(std::string_view text, const std::string& path) {
  return Scan(text, path).File();
}

}  // namespace cli
