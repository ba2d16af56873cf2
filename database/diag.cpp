#include "database/diag.hpp"

#include <string>

#include "base/clock.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"

namespace database {

void MysqlLog(std::string_view text, std::source_location where) {
  std::string_view file = where.file_name();
  if (const auto slash = file.rfind('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::string line = "[mysql] " + base::LocalTimestamp() + " " + std::string(file) + ":" +
                     std::to_string(where.line()) + ": ";
  line.append(base::EscapeControls(text));  // may hold a server's text (a plugin name)
  line.push_back('\n');
  base::WriteStderr(line);
}

}  // namespace database
