/*
 * Builds one timestamped line per message and hands it to the thread's active capture or, without
 * one, to standard error. Captures nest through previous_, so they must end in the reverse order
 * of their creation, on the thread that made them.
 */
#include "database/diag.hpp"

#include <string>

#include "base/clock.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"

namespace database {

namespace {

thread_local std::vector<std::string>* capture = nullptr;

}  // namespace

DiagnosticCapture::DiagnosticCapture(std::vector<std::string>* into) : previous_(capture) {
  capture = into;
}

DiagnosticCapture::~DiagnosticCapture() { capture = previous_; }

void MysqlLog(std::string_view text, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    // Keeps only what follows the last slash: "database/conn.cpp" becomes "conn.cpp".
    file.remove_prefix(slash + 1);
  }
  std::string line = "[mysql] " + base::LocalTimestamp() + " " + std::string(file) + ":" +
                     std::to_string(where.line()) + ": ";
  line.append(base::EscapeControls(text));  // may hold a server's text (a plugin name)
  line.push_back('\n');
  if (capture) {
    capture->push_back(std::move(line));
    return;
  }
  base::WriteStderr(line);
}

}  // namespace database
