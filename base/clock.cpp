/*
 * Formats the current local time as text, using localtime_r because localtime shares one buffer
 * between threads.
 */
#include "base/clock.hpp"

#include <ctime>

namespace base {

std::string LocalTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  return std::string(buf, n);
}

}  // namespace base
