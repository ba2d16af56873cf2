/*
 * Hands out terminal escape sequences as views of string literals, all subject to one environment
 * check made afresh at each call.
 */
#include "base/colours.hpp"

#include <cstdlib>

namespace base::colour {
namespace {

// The literals have static storage, so a view returned here never dangles.
std::string_view code(std::string_view sgr) { return Enabled() ? sgr : std::string_view(); }

}  // namespace

bool Enabled() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

std::string_view Reset() { return code("\033[0m"); }
std::string_view Red() { return code("\033[31m"); }
std::string_view Green() { return code("\033[32m"); }
std::string_view Yellow() { return code("\033[33m"); }
std::string_view Magenta() { return code("\033[35m"); }
std::string_view RedBold() { return code("\033[31;1m"); }
std::string_view BlueBold() { return code("\033[34;1m"); }
std::string_view MagentaBold() { return code("\033[35;1m"); }

}  // namespace base::colour
