// Line output: each call writes its whole text with one write(2), so lines of different
// threads never mix within a line.
#pragma once

#include <string_view>

namespace base {

void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Writes text to standard error as the process's last words: every later write of any thread
// waits for good, so nothing can follow it before the caller ends the process.
void WriteLastToStderr(std::string_view text);

}  // namespace base
