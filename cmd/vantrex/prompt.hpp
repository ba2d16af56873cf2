// The batch confirmation: one key read on the user's terminal by a short bash script, before
// anything is generated.
#pragma once

#include "database/session.hpp"

namespace cli {

// Shows "WARNING: Generate all N tables? ..." for all N tables of the database and waits up to
// ten seconds for a key. True for Enter, any key but Esc, the timeout and closed input; false
// for Esc, an empty database ("No tables in database."), a failing table list or a bash that
// cannot run.
bool confirmGenerateAll(database::migratorWithGetTables& db);

}  // namespace cli
