// Unicode text helpers shared by the naming rules and the field mapping: White_Space trimming
// and simple (one-to-one) case mappings over UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace tabulen {

// True for characters with the Unicode White_Space property.
bool IsWhiteSpace(char32_t rune);

// The text without leading and trailing White_Space characters.
std::string_view TrimWhiteSpace(std::string_view text);

// True when text is not empty and holds only White_Space characters.
bool IsOnlyWhiteSpace(std::string_view text);

// Every character replaced by its simple lower-case mapping; an invalid byte becomes U+FFFD.
std::string LowerSimple(std::string_view text);

}  // namespace tabulen
