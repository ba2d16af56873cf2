// The parameter part of a DSN, after the "?".
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "database/dsn.hpp"

namespace database {

// Applies each name=value item left to right; the first failing item ends it.
base::Status ParseDSNParams(ClientConfig& cfg, std::string_view params);

// Percent-decoding as URL paths (PathUnescape) and queries (QueryUnescape, "+" is a space)
// decode; a bad escape fails with `invalid URL escape "%zz"`.
base::Result<std::string> PathUnescape(std::string_view text);
base::Result<std::string> QueryUnescape(std::string_view text);

}  // namespace database
