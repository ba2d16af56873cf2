// The program's run sequence, from the start-up line to the exit status.
#pragma once

namespace cli {

// Runs the program and returns its exit status.
int Main(int argc, char** argv);

}  // namespace cli
