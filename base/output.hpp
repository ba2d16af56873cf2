// Line output: each call writes its whole text with one write(2), so lines of different
// threads never mix within a line.
#pragma once

#include <string_view>

namespace base {

void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

}  // namespace base
