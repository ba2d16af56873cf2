// SIGINT, SIGTERM and SIGHUP end the process only once its files are as they were: the signals
// are blocked in every thread and taken by one thread of their own, which puts the active run
// back (see vantrex/run_journal.hpp), says so and ends the process with 128 plus the signal.
#pragma once

namespace cli {

// Call first, before any other thread starts: threads inherit the blocked set.
void HandleStopSignals();

}  // namespace cli
