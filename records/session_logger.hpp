// The session's diagnostic lines: the error line, the trace of a failed statement and the call
// site in the tool's own code that they name.
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "records/param.hpp"

namespace database {

// The place in the tool's own code (front end, ConnectDSN, generation run) that asked for a
// logged operation: the operations that log take it as their last argument, by default where
// they are called, and pass it on; the lines name it as "file:line". None names no place.
using CallSite = std::optional<std::source_location>;

// The diagnostic line writer of a session. At error level (the only level the tool uses) only
// Error and Trace print; Warn and Info are dropped. Control characters in messages and error
// texts are written escaped (base::EscapeControls).
class SessionLogger {
 public:
  enum class Level { Silent, Error, Warn, Info };
  explicit SessionLogger(Level level = Level::Error) : level_(level) {}

  // Writes the error line: message already formatted.
  void Error(std::string_view message, CallSite where = std::nullopt) const;
  void Warn(std::string_view message, CallSite where = std::nullopt) const;
  void Info(std::string_view message, CallSite where = std::nullopt) const;
  // Statement trace of a failed statement: the error text, elapsed milliseconds, rows (-1 for
  // unknown) and the statement with its parameters written in.
  void Trace(std::string_view error, double elapsed_ms, std::int64_t rows, std::string_view sql,
             std::span<const Param> params, CallSite where = std::nullopt) const;

 private:
  Level level_;
};

// Writes a statement with its parameters in place of "?": text in single quotes with inner
// single quotes doubled and control characters escaped (base::EscapeControls), numbers in
// decimal.
std::string InterpolateForTrace(std::string_view sql, std::span<const Param> params);

}  // namespace database
