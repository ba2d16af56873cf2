// vantrex -init: writes the support file and a starter project file into the module of the
// working directory (vantrex/support_init.hpp) and connects to nothing.
#pragma once

#include "cmd/vantrex/flags.hpp"

namespace cli {

// The exit status: 0 after "Created: <path>" for each file, 1 when nothing could be written
// (with the reason), 2 when -init is given with an option of a run.
int RunInit(const Options& options);

}  // namespace cli
