#include "cmd/vantrex/version.hpp"

// The build defines both for this file alone, so that a new commit recompiles nothing else.
#ifndef VANTREX_VERSION
#define VANTREX_VERSION "0.0.0"
#endif
#ifndef VANTREX_COMMIT
#define VANTREX_COMMIT "unknown"
#endif

namespace cli {

std::string VersionText() {
  return std::string("vantrex ") + VANTREX_VERSION + " (" + VANTREX_COMMIT + ")";
}

}  // namespace cli
