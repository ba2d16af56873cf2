// The table names reach fzf as data on its standard input and the choice comes back on its
// standard output; fzf reads the keys from the terminal device by itself.
#include "cmd/vantrex/picker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "base/output.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"

namespace cli {
namespace {

// Only constants: table names reach fzf as data on its standard input, never as arguments.
const std::vector<std::string> kFzfCommand = {
    "fzf",          "-m",
    "--height=50%", "--border",
    "--prompt",     "Select tables> ",
    "--header",     "Tab: toggle select | Enter: confirm | Esc: cancel",
};

// fzf's exit code when the selection was cancelled with Esc or an interrupt.
constexpr int kFzfCancelled = 130;

// One name a line; blank lines and white space around the names are dropped.
std::vector<std::string> splitChoices(std::string_view output) {
  std::vector<std::string> names;
  for (const std::string_view line : base::Split(output, '\n')) {
    const std::string_view name = base::TrimSpace(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

// fzf 0.38 (the Debian 12 package) draws its --height interface on its standard error and asks
// the terminal for the cursor position there: with that stream captured, the picker is invisible
// and waits forever. While alive, this process's standard error is the terminal device, so that
// fzf inherits it; with no terminal to draw on, fzf's standard error is captured and dropped.
class StderrOnTerminal {
 public:
  StderrOnTerminal() {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ >= 0 && ::dup2(tty, STDERR_FILENO) < 0) {
      ::close(saved_);
      saved_ = -1;
    }
    ::close(tty);
  }
  ~StderrOnTerminal() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StderrOnTerminal(const StderrOnTerminal&) = delete;
  StderrOnTerminal& operator=(const StderrOnTerminal&) = delete;

  bool active() const { return saved_ >= 0; }

 private:
  int saved_ = -1;  // the standard error to put back
};

}  // namespace

base::Result<std::vector<std::string>> runFzf(const std::vector<std::string>& names) {
  base::RunOptions options;
  options.stdin_data = base::Join(names, "\n");
  options.capture_stdout = true;
  const StderrOnTerminal stderr_on_terminal;
  options.capture_stderr = !stderr_on_terminal.active();
  auto run = base::Run(kFzfCommand, options);
  if (!run) return base::Wrap("fzf failed", run.error());
  if (run->exited && run->exit_code == kFzfCancelled) return std::vector<std::string>{};
  if (!run->failure.empty()) return base::Fail("fzf failed: " + run->failure);
  return splitChoices(run->out);
}

base::Result<std::vector<std::string>> selectTablesInteractive(database::migratorWithGetTables& db,
                                                               database::CallSite where) {
  auto tables = db.GetTables(where);
  if (!tables) return base::Wrap("failed to get tables", tables.error());
  base::WriteStdout("Found " + std::to_string(tables->size()) +
                    " tables, launching fzf for selection...\n");
  auto chosen = runFzf(*tables);
  if (!chosen) return base::Wrap("fzf selection failed", chosen.error());
  return chosen;
}

}  // namespace cli
