// The interactive table picker: the table list goes through the fuzzy finder fzf in
// multi-select mode, and the names the user confirms come back.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"

namespace cli {

// Prints "Found N tables, launching fzf for selection..." and returns the chosen names; an
// empty list when the user cancelled or chose nothing. A failed table list's trace names
// where, the caller by default.
base::Result<std::vector<std::string>> selectTablesInteractive(
    database::migratorWithGetTables& db,
    database::CallSite where = std::source_location::current());

// Runs fzf (found through PATH) with the names on its standard input and returns the names it
// printed, trimmed, without empty lines. Exit code 130 (Esc or interrupt) is an empty choice.
base::Result<std::vector<std::string>> runFzf(const std::vector<std::string>& names);

}  // namespace cli
