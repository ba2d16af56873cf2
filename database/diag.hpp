// The wire client's own diagnostic lines on standard error:
//   "[mysql] 2006/01/02 15:04:05 conn.cpp:123: text"
#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace database {

void MysqlLog(std::string_view text, std::source_location where = std::source_location::current());

// While it lives, the lines MysqlLog writes on this thread are kept in *into instead, each
// with its line feed, so that work done ahead of its turn can show them in its turn.
class DiagnosticCapture {
 public:
  explicit DiagnosticCapture(std::vector<std::string>* into);
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;

 private:
  std::vector<std::string>* previous_;
};

}  // namespace database
