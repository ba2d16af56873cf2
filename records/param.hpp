// A statement parameter, as the wire client sends it and the session logger writes it into a
// traced statement.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace database {

// A statement parameter: text or a signed integer.
using Param = std::variant<std::string, std::int64_t>;

}  // namespace database
