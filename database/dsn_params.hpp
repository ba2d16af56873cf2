// The parameter part of a DSN, after the "?".
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "database/dsn.hpp"

namespace database {

// Applies each name=value item left to right; the first failing item ends it.
base::Status parseDSNParams(ClientConfig& cfg, std::string_view params);

}  // namespace database
