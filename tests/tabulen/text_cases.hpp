// A table of text-to-text cases for the naming rules, checked through one function.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace tabulen {

struct TextCase {
  const char* name;
  const char* input;
  const char* want;
};

inline void expectAll(std::string (*fn)(std::string_view), std::initializer_list<TextCase> cases) {
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fn(c.input), c.want) << "input: " << c.input;
  }
}

}  // namespace tabulen
