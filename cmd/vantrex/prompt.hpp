// The batch confirmation: one key read on the user's terminal by a short bash script, before
// anything is generated.
#pragma once

#include "database/session.hpp"

namespace cli {

// How the confirmation ended. A failing table list is told apart from a refusal: nothing is
// generated in both cases, but only the refusal is the user's choice.
enum class Confirmation { Confirmed, Refused, TableListFailed };

// Whether the user is asked: -yes answers for them (make, go generate), so nothing waits for a
// key on a terminal that no one watches.
enum class Prompt { Show, Skip };

// Shows "WARNING: Generate all N tables? ..." for all N tables of the database and waits up to
// ten seconds for a key. Confirmed for Enter, any key but Esc, the timeout and closed input;
// Refused for Esc, an empty database ("No tables in database.") or a bash that cannot run;
// TableListFailed when the table list fails (nothing printed here; the session's trace names
// where, the caller by default). With Prompt::Skip the table list is read and an empty database
// refused all the same, but nothing is shown or read: the rest is Confirmed.
Confirmation confirmGenerateAll(database::migratorWithGetTables& db, Prompt prompt = Prompt::Show,
                                database::CallSite where = std::source_location::current());

}  // namespace cli
