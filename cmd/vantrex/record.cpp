/*
 * Builds each error record as one complete line, then hands it to standard error in a single
 * write.
 */
#include "cmd/vantrex/record.hpp"

#include "base/clock.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"

namespace cli {

std::string ErrorRecord(std::string_view timestamp, std::string_view message,
                        std::string_view error) {
  // Only the error value passes through quoting; a line break in message would split the record.
  return std::string(timestamp) + " ERROR " + std::string(message) +
         " error=" + base::RecordValue(error) + "\n";
}

void WriteErrorRecord(std::string_view message, std::string_view error) {
  base::WriteStderr(ErrorRecord(base::LocalTimestamp(), message, error));
}

}  // namespace cli
