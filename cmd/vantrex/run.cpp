#include "cmd/vantrex/run.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include "base/colours.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/quote.hpp"
#include "cmd/vantrex/dotenv.hpp"
#include "cmd/vantrex/flags.hpp"
#include "cmd/vantrex/picker.hpp"
#include "cmd/vantrex/prompt.hpp"
#include "cmd/vantrex/record.hpp"
#include "cmd/vantrex/stop_signals.hpp"
#include "database/session.hpp"
#include "vantrex/descriptor_package.hpp"
#include "vantrex/gen.hpp"
#include "vantrex/sample_model.hpp"

namespace cli {
namespace {

constexpr const char* kFzfHome = "https://github.com/junegunn/fzf";

// The session lives until the process ends; a global keeps it reachable so leak checkers do
// not report it.
database::DatabaseSession* g_session = nullptr;

// Closes the session's connections with the protocol's quit command when Main returns, by any
// path, so that the server logs no aborted connection.
struct QuitAtReturn {
  ~QuitAtReturn() {
    if (g_session) g_session->Close();
  }
};

std::string ResolveDSN(const Options& options) {
  if (!options.dsn.empty()) return options.dsn;
  const char* env = std::getenv("DSN");
  return env ? env : "";
}

// Chooses the tables: batch mode confirms, interactive mode picks. Returns an exit status
// when the run stops here.
std::optional<int> ChooseTables(const Options& options, database::DatabaseSession& db,
                                vantrex::GenConfig& cfg) {
  if (options.all || !options.filter.empty()) {
    if (cfg.TableFilter.empty()) cfg.TableFilter = "(ps_|b2b_).*";
    base::WriteStdout(std::string(base::colour::Yellow()) +
                      "Batch mode:" + std::string(base::colour::Reset()) +
                      " generating tables matching filter '" + cfg.TableFilter + "'\n");
    // The table list's trace line names this call, as in interactive mode.
    const Confirmation answer = confirmGenerateAll(db);
    if (answer == Confirmation::Confirmed) return std::nullopt;
    WaitIfStopping();
    base::WriteStdout("Aborted.\n");
    // Nothing was generated either way, but a failing table list is an error, not a choice.
    return answer == Confirmation::TableListFailed ? 1 : 0;
  }
  if (!base::LookPath("fzf")) {
    base::WriteStderr(std::string("error: fzf is required for interactive mode. Install from ") +
                      kFzfHome + "\n");
    return 1;
  }
  auto chosen = selectTablesInteractive(db);
  if (!chosen || chosen->empty()) WaitIfStopping();
  if (!chosen) {
    WriteErrorRecord("failed to select tables interactively", chosen.error().message());
    return 1;
  }
  if (chosen->empty()) {
    base::WriteStdout("No tables selected, exiting.\n");
    return 0;
  }
  cfg.SelectedTables = *chosen;
  return std::nullopt;
}

}  // namespace

int Main(int argc, char** argv) {
  HandleStopSignals();
  base::WriteStdout("vantrex.Column(dbmodel.PsModuleShop.IDModule): " +
                    vantrex::dbmodel::PsModuleShopCols.IDModule.TabCol() + "\n");
  LoadDotenv();
  const ParseOutcome parsed = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.exit_status) return *parsed.exit_status;
  const Options& options = parsed.options;
  // Checked before anything changes: the model directory must stay inside the working directory.
  if (auto pkg = vantrex::CheckPkgPath(options.pkg); !pkg) {
    base::WriteStderr("invalid value " + base::GoQuote(options.pkg) +
                      " for flag -pkg: " + pkg.error().message() + "\n");
    base::WriteStderr(UsageText());
    return 2;
  }

  const std::string dsn = ResolveDSN(options);
  if (dsn.empty()) {
    base::WriteStderr(UsageText());
    base::WriteStderr("\nerror: --dsn or DSN env is required\n");
    return 1;
  }
  vantrex::GenConfig cfg{options.out, options.pkg, options.filter, {}};
  // What a killed run left is put back before connecting, so that a server that is down does
  // not keep the files missing.
  if (auto recovered = vantrex::RecoverInterruptedRun(vantrex::MergeConfig(cfg)); !recovered) {
    WriteErrorRecord("failed to generate models", recovered.error().message());
    return 1;
  }
  // Before anything connects or changes: blocks that cannot compile must not end a run well.
  if (cfg.Descriptors) {
    auto package = vantrex::checkDescriptorPackage(vantrex::MergeConfig(cfg));
    if (!package) {
      base::WriteStderr("error: " + package.error().message() + "\n");
      return 1;
    }
    if (*package) vantrex::useDescriptorPackage(cfg, **package);
  }

  QuitAtReturn quit_at_return;
  {
    auto session = database::ConnectDSN(dsn);
    if (!session) {
      WriteErrorRecord("failed to connect to database", session.error().message());
      return 1;
    }
    g_session = session->release();
  }

  if (auto stop = ChooseTables(options, *g_session, cfg)) return *stop;

  vantrex::GormGen job = vantrex::NewWithConfig(g_session, cfg);
  if (auto s = job.GenModels(); !s) {
    // A stop signal that put the directory back under the run fails it too: the signal thread
    // ends the process, and its note must stay the last line.
    WaitIfStopping();
    // A fatal stop of the generator is its text alone; its error line is already out.
    const bool fatal = s.error().IsFatalStop();
    if (fatal) {
      base::WriteStderr(s.error().message() + "\n");
    } else {
      WriteErrorRecord("failed to generate models", s.error().message());
    }
    if (!job.RestoreNote().empty()) base::WriteStderr(job.RestoreNote());
    return fatal ? 2 : 1;
  }
  return 0;
}

}  // namespace cli
