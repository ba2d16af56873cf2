#include "tabulen/tag_set.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace tabulen {
namespace {

using Entries = std::map<std::string, std::vector<std::string>>;

struct KeyRank {
  const char* key;
  int priority;
};

constexpr KeyRank kKeyPriorities[] = {
    {"gorm", 100},     {"json", 99},         {"column", 10},  {"type", 9},
    {"primaryKey", 8}, {"autoIncrement", 7}, {"not null", 6}, {"uniqueIndex", 5},
    {"index", 4},      {"default", 3},       {"->", 2},       {"comment", 0},
};

// Higher priority first; equal priorities in byte order of the key.
std::vector<std::string> orderedKeys(const Entries& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  // The map already holds the keys in byte order, so a stable sort by priority suffices.
  std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return KeyPriority(a) > KeyPriority(b);
  });
  return keys;
}

// The escape of a byte that a tag value cannot hold as it is; nullptr for the others.
const char* shortEscape(char c) {
  // A single quote has no case because Go rejects \' inside double quotes. Control characters
  // without a short form, such as NUL, get their \x form in EscapeTagValue.
  switch (c) {
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The value of one escape, given rest, the text after a backslash: its bytes and its length
// in rest; nullopt when Go rejects it in a double-quoted string.
std::optional<std::pair<std::string, std::size_t>> unescapeOne(std::string_view rest) {
  if (rest.empty()) return std::nullopt;
  const char c = rest[0];
  // The two strings run in parallel: the name at one position stands for the byte at the same
  // position in the other, so they must be extended together.
  constexpr std::string_view kNames = "abfnrtv\\\"";
  constexpr std::string_view kValues = "\a\b\f\n\r\t\v\\\"";
  if (const std::size_t at = kNames.find(c); at != std::string_view::npos) {
    return std::pair{std::string(1, kValues[at]), std::size_t{1}};
  }
  // An octal escape has exactly three digits and ends at \377, which is 255; \101 gives 1*64 + 0*8
  // + 1 = 65, "A". A first digit of 4 to 7 falls through and is rejected below.
  if (c >= '0' && c <= '3') {
    if (rest.size() < 3 || !isOctal(rest[1]) || !isOctal(rest[2])) return std::nullopt;
    const int code = (c - '0') * 64 + (rest[1] - '0') * 8 + (rest[2] - '0');
    return std::pair{std::string(1, static_cast<char>(code)), std::size_t{3}};
  }
  const std::size_t digits = c == 'x' ? 2 : c == 'u' ? 4 : c == 'U' ? 8 : 0;
  // rest still includes the letter, so \x41 needs three characters here: "x" and two digits.
  if (digits == 0 || rest.size() <= digits) return std::nullopt;
  unsigned long code = 0;
  for (std::size_t d = 1; d <= digits; ++d) {
    const int h = base::HexDigitValue(rest[d]);
    if (h < 0) return std::nullopt;
    code = code * 16 + static_cast<unsigned long>(h);
  }
  if (c == 'x') return std::pair{std::string(1, static_cast<char>(code)), digits + 1};
  if (code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return std::nullopt;
  std::string bytes;
  base::AppendRune(bytes, static_cast<char32_t>(code));
  return std::pair{std::move(bytes), digits + 1};
}

// key:"value" joined by spaces; a key renders its one (first) value.
std::string buildStructTag(const Entries& entries) {
  std::vector<std::string> parts;
  for (const std::string& key : orderedKeys(entries)) {
    if (key.empty()) continue;
    // A key without values still renders, with an empty quoted value.
    const std::vector<std::string>& values = entries.at(key);
    parts.push_back(key + ":\"" + EscapeTagValue(values.empty() ? "" : values.front()) + "\"");
  }
  return base::Join(parts, " ");
}

// One "key:value" setting; the key alone for an empty value, the value alone (as a raw piece of
// settings text) for an empty key. GORM splits its settings at ";", so a ";" inside a value goes in
// as "\\;".
std::string setting(const std::string& key, const std::string& value) {
  if (value.empty()) return key;
  if (key.empty()) return value;
  return key + ":" + EscapeSettingValue(value);
}

// One setting per value, joined by ";"; a key without values stands alone. GORM joins a piece
// that ends in a backslash to the next one, so a setting whose value ends in one is read whole
// only at the end: it goes after the others.
std::string buildSettings(const Entries& entries) {
  std::vector<std::string> parts;
  std::vector<std::string> backslash_ended;
  for (const std::string& key : orderedKeys(entries)) {
    const std::vector<std::string>& values = entries.at(key);
    if (values.empty() && !key.empty()) parts.push_back(key);
    for (const std::string& value : values) {
      if (key.empty() && value.empty()) continue;
      std::string part = setting(key, value);
      (part.ends_with('\\') ? backslash_ended : parts).push_back(std::move(part));
    }
  }
  parts.insert(parts.end(), backslash_ended.begin(), backslash_ended.end());
  return base::Join(parts, ";");
}

}  // namespace

std::string EscapeSettingValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == ';' || (c == '"' && out.ends_with('\\'))) out += '\\';
    out += c;
  }
  return out;
}

std::string EscapeTagValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    const base::DecodedRune r = base::DecodeRune(value);
    const std::string_view bytes = value.substr(0, r.width);
    value.remove_prefix(r.width);
    // Tested first, so that the original byte is written and not the rune the decoder reports for
    // it.
    if (!r.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[0]));
    } else if (const char* escape =
                   r.rune < 0x80 ? shortEscape(static_cast<char>(r.rune)) : nullptr) {
      out += escape;
    } else if (r.rune < 0x20 || r.rune == 0x7f || r.rune == '`') {
      // These are all below 0x80, where one byte is the whole character, so \x reads back as the
      // same text.
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r.rune));
    } else if ((r.rune >= 0x80 && r.rune < 0xa0) || r.rune == 0xfeff) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r.rune));
    } else {
      out.append(bytes);
    }
  }
  return out;
}

std::optional<std::string> UnquoteTagValue(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\n' || body[i] == '"') return std::nullopt;
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // For a backslash at the very end, substr gives an empty view, which unescapeOne rejects.
    auto escape = unescapeOne(body.substr(i + 1));
    if (!escape) return std::nullopt;
    out += escape->first;
    // Moves to the escape's last character; the loop's ++i then steps past it.
    i += escape->second;
  }
  return out;
}

std::optional<std::string> LookupStructTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    while (!tag.empty() && tag[0] == ' ') tag.remove_prefix(1);
    if (tag.empty()) break;
    std::size_t k = 0;
    while (k < tag.size() && static_cast<unsigned char>(tag[k]) > ' ' && tag[k] != ':' &&
           tag[k] != '"' && tag[k] != 0x7f) {
      ++k;
    }
    if (k == 0 || k + 1 >= tag.size() || tag[k] != ':' || tag[k + 1] != '"') break;
    const std::string_view name = tag.substr(0, k);
    // The opening quote stays in tag, so close starts at 1. For json:"id", k is 4, close stops at
    // 3 and body is the two letters between the quotes.
    tag.remove_prefix(k + 1);
    std::size_t close = 1;
    while (close < tag.size() && tag[close] != '"') close += tag[close] == '\\' ? 2 : 1;
    // A trailing backslash can carry close one past the end, hence >= and not ==.
    if (close >= tag.size()) break;
    const std::string_view body = tag.substr(1, close - 1);
    tag.remove_prefix(close + 1);
    // The first match decides: when its value cannot be unquoted, the result is nullopt and later
    // pairs are not tried.
    if (name == key) return UnquoteTagValue(body);
  }
  return std::nullopt;
}

int KeyPriority(const std::string& key) {
  for (const KeyRank& rank : kKeyPriorities) {
    if (key == rank.key) return rank.priority;
  }
  return 0;
}

void TagSet::Set(const std::string& key, std::vector<std::string> values) {
  entries_[key] = std::move(values);
}

void TagSet::Append(const std::string& key, std::vector<std::string> values) {
  // operator[] creates a missing entry, so appending an empty list still makes Has true and lets
  // the key render.
  std::vector<std::string>& existing = entries_[key];
  existing.insert(existing.end(), std::make_move_iterator(values.begin()),
                  std::make_move_iterator(values.end()));
}

void TagSet::Remove(const std::string& key) { entries_.erase(key); }

// The pointer leads into the map: adding other keys leaves it valid, but it dangles once this key
// is removed or the set is destroyed.
const std::vector<std::string>* TagSet::Get(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::string TagSet::Build() const {
  return flavour_ == Flavour::StructTag ? buildStructTag(entries_) : buildSettings(entries_);
}

}  // namespace tabulen
