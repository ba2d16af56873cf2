// Line output: each call writes its whole text with one write(2), so lines of different
// threads never mix within a line.
#pragma once

#include <string>
#include <string_view>

namespace base {

void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// While text is not empty, every occurrence of it is taken out of what the functions below
// write: a run in a shadow of its directories (below a private root) then prints the real
// paths. "" ends it.
void HideInOutput(std::string text);

// Writes text to standard error as the process's last words: every later write of any thread
// waits for good, so nothing can follow it before the caller ends the process.
void WriteLastToStderr(std::string_view text);

}  // namespace base
