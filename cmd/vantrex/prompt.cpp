// The script is built from constants and the table count only: nothing read from the database
// reaches the shell.
#include "cmd/vantrex/prompt.hpp"

#include <string>

#include "base/colours.hpp"
#include "base/output.hpp"
#include "base/process.hpp"

namespace cli {
namespace {

// Reads one key without echo for at most ten seconds. Enter, the timeout and end of input all
// leave key empty; only the escape character refuses.
std::string confirmScript(std::size_t table_count) {
  const std::string message =
      std::string(base::colour::Yellow()) + "WARNING:" + std::string(base::colour::Reset()) +
      " Generate all " + std::to_string(table_count) + " tables? [Enter] confirm / [Esc] cancel";
  return "echo; echo -e '" + message +
         "'; read -t 10 -n 1 -s key; if [[ -z \"$key\" ]]; then exit 0; "
         "elif [[ \"$key\" == $'\\e' ]]; then exit 1; else exit 0; fi";
}

}  // namespace

Confirmation confirmGenerateAll(database::migratorWithGetTables& db, Prompt prompt,
                                database::CallSite where) {
  const auto tables = db.GetTables(where);
  if (!tables) return Confirmation::TableListFailed;
  if (tables->empty()) {
    base::WriteStdout("No tables in database.\n");
    return Confirmation::Refused;
  }
  if (prompt == Prompt::Skip) return Confirmation::Confirmed;
  const auto run = base::Run({"bash", "-c", confirmScript(tables->size())}, base::RunOptions{});
  return run && run->exited && run->exit_code == 0 ? Confirmation::Confirmed
                                                   : Confirmation::Refused;
}

}  // namespace cli
