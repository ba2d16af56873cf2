// Unicode text helpers shared by the naming rules and the field mapping: the blank test and
// simple (one-to-one) case mappings over UTF-8 text (trimming is base::TrimSpace).
#pragma once

#include <string>
#include <string_view>

namespace tabulen {

// True when text is not empty and holds only White_Space characters.
bool IsOnlyWhiteSpace(std::string_view text);

// Every character replaced by its simple lower-case mapping; an invalid byte becomes U+FFFD.
std::string LowerSimple(std::string_view text);

}  // namespace tabulen
