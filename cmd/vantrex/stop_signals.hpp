// SIGINT, SIGTERM and SIGHUP end the process only once its files are as they were: the signals
// are blocked in every thread and taken by one thread of their own, which puts the active run
// back (see vantrex/run_journal.hpp), says so and ends the process with 128 plus the signal.
#pragma once

namespace cli {

// Call first, before any other thread starts: threads inherit the blocked set.
void HandleStopSignals();

// A Ctrl-C at the prompt or in the picker reaches the child and this process together; the
// child's end can come back first. When a stop signal has arrived (taken or still pending),
// this waits for its thread to end the process, so that the status is always 128 plus the
// signal; otherwise it returns at once.
void WaitIfStopping();

}  // namespace cli
