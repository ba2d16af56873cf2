// The structured error record of the front end:
// "2006/01/02 15:04:05 ERROR <message> error=<value>", the value quoted when needed.
#pragma once

#include <string>
#include <string_view>

namespace cli {

std::string ErrorRecord(std::string_view timestamp, std::string_view message,
                        std::string_view error);

// Writes the record for now to standard error.
void WriteErrorRecord(std::string_view message, std::string_view error);

}  // namespace cli
