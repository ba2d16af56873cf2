// The terminal colour codes (ANSI SGR sequences) that the tool's lines use. With NO_COLOR set
// to a non-empty value (no-color.org) every code is empty, so that no escape sequence is
// written at all.
#pragma once

#include <string_view>

namespace base::colour {

// False when NO_COLOR is set and not empty. Read at each call: a .env file may set it before
// the first line with colour.
bool Enabled();

std::string_view Reset();
std::string_view Red();
std::string_view Green();
std::string_view Yellow();
std::string_view Magenta();
std::string_view RedBold();
std::string_view BlueBold();
std::string_view MagentaBold();

}  // namespace base::colour
