// Local time stamps in the form "2006/01/02 15:04:05".
#pragma once

#include <string>

namespace base {

// The current local date and time, "YYYY/MM/DD HH:MM:SS".
std::string LocalTimestamp();

}  // namespace base
