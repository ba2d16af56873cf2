// An ordered key/value set that renders a struct tag (one value per key) or the GORM settings
// text (a list of values per key). Keys render by priority, then byte order.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tabulen {

class TagSet {
 public:
  enum class Flavour { StructTag, Settings };

  explicit TagSet(Flavour flavour) : flavour_(flavour) {}

  void Set(const std::string& key, std::vector<std::string> values);
  void Append(const std::string& key, std::vector<std::string> values);
  void Remove(const std::string& key);
  bool Has(const std::string& key) const { return entries_.contains(key); }
  const std::vector<std::string>* Get(const std::string& key) const;

  // Struct-tag flavour: key:"value" joined by spaces, each value written by EscapeTagValue.
  // Settings flavour: key:value joined by ";", each value written by EscapeSettingValue.
  std::string Build() const;

 private:
  Flavour flavour_;
  std::map<std::string, std::vector<std::string>> entries_;
};

// A value of the GORM settings as GORM's tag parser reads it back: it splits the settings at
// ";" and joins a piece that ends in a backslash to the next one, so each ";" of the value is
// written as "\\;"; it reads a backslash and a double quote as the quote alone, so a double
// quote after a backslash gets one more backslash. Any other text is returned as it is.
std::string EscapeSettingValue(std::string_view value);

// The body of a double-quoted tag value that Go's reflect.StructTag.Get reads back as value:
// backslash, double quote and control characters as Go string escapes, the backquote (which
// the raw string around a tag cannot hold) as \x60, a byte of invalid UTF-8 and U+FEFF (which
// no Go source may hold) as \xNN and \ufeff. Any other text is returned as it is.
std::string EscapeTagValue(std::string_view value);

// What Go's strconv.Unquote makes of body between double quotes, which is what
// reflect.StructTag.Get returns for a tag value; nullopt when Go can't unquote it.
std::optional<std::string> UnquoteTagValue(std::string_view body);

// The value of key in a struct tag as Go's reflect.StructTag.Lookup finds it: key:"value" pairs
// separated by spaces, the value unquoted as a Go string; nullopt when the key is missing or the
// tag stops being in that form before it.
std::optional<std::string> LookupStructTag(std::string_view tag, std::string_view key);

// Render priority of a key (0 for keys not in the table).
int KeyPriority(const std::string& key);

}  // namespace tabulen
