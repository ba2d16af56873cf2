// Go's duration syntax, as the DSN's timeout parameters take it.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.hpp"

namespace database {

// A Go duration ("300ms", "1.5h", "-2h45m"); errors quote the value as
// `time: invalid duration "x"`.
base::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace database
