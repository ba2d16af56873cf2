// The session's diagnostic lines: the error line, the trace of a failed statement and the call
// site in the tool's own code that they name.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "database/values.hpp"

namespace database {

// The call site in the tool's own code (front end, ConnectDSN, generation run) that the
// session logger names. Set for the duration of a scope; the innermost scope wins.
class CallSite {
 public:
  explicit CallSite(std::source_location where = std::source_location::current());
  ~CallSite();
  CallSite(const CallSite&) = delete;
  CallSite& operator=(const CallSite&) = delete;

  // "file:line" of the innermost active call site on this thread, or "" when none.
  static std::string Current();

 private:
  const CallSite* previous_;
  std::source_location where_;
};

// The diagnostic line writer of a session. At error level (the only level the tool uses) only
// Error and Trace print; Warn and Info are dropped. Control characters in messages and error
// texts are written escaped (base::EscapeControls).
class SessionLogger {
 public:
  enum class Level { Silent, Error, Warn, Info };
  explicit SessionLogger(Level level = Level::Error) : level_(level) {}

  // Writes the error line: message already formatted.
  void Error(std::string_view message) const;
  void Warn(std::string_view message) const;
  void Info(std::string_view message) const;
  // Statement trace of a failed statement: the error text, elapsed milliseconds, rows (-1 for
  // unknown) and the statement with its parameters written in.
  void Trace(std::string_view error, double elapsed_ms, std::int64_t rows, std::string_view sql,
             std::span<const Param> params) const;

 private:
  Level level_;
};

// Writes a statement with its parameters in place of "?": text in single quotes with inner
// single quotes doubled and control characters escaped (base::EscapeControls), numbers in
// decimal.
std::string InterpolateForTrace(std::string_view sql, std::span<const Param> params);

}  // namespace database
