#include "cmd/vantrex/run.hpp"

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/colours.hpp"
#include "base/output.hpp"
#include "base/process.hpp"
#include "base/quote.hpp"
#include "cmd/vantrex/dotenv.hpp"
#include "cmd/vantrex/flags.hpp"
#include "cmd/vantrex/init_mode.hpp"
#include "cmd/vantrex/picker.hpp"
#include "cmd/vantrex/project_file.hpp"
#include "cmd/vantrex/project_paths.hpp"
#include "cmd/vantrex/prompt.hpp"
#include "cmd/vantrex/record.hpp"
#include "cmd/vantrex/stop_signals.hpp"
#include "database/session.hpp"
#include "vantrex/check_report.hpp"
#include "vantrex/descriptor_package.hpp"
#include "vantrex/gen.hpp"
#include "vantrex/sample_model.hpp"
#include "vantrex/shadow.hpp"

namespace cli {
namespace {

constexpr const char* kFzfHome = "https://github.com/junegunn/fzf";

// The session lives until the process ends; a global keeps it reachable so leak checkers do
// not report it.
database::Database* g_session = nullptr;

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
std::optional<int> ChooseTables(const Options& options, database::Database& db,
                                vantrex::GenConfig& cfg) {
  if (options.all || !cfg.TableFilter.empty()) {
    if (cfg.TableFilter.empty()) cfg.TableFilter = "(ps_|b2b_).*";
    base::WriteStdout(std::string(base::colour::Yellow()) +
                      "Batch mode:" + std::string(base::colour::Reset()) +
                      " generating tables matching filter '" + cfg.TableFilter + "'\n");
    // -check asks nothing, but stops where a run with -yes stops: a database without tables
    // ends the run with nothing changed, so the check reports nothing to change.
    // The table list's trace line names this call, as in interactive mode.
    const Prompt prompt = options.yes || options.check ? Prompt::Skip : Prompt::Show;
    const Confirmation answer = confirmGenerateAll(db, prompt);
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

// Runs the job; the exit status of a failure, after its record (and the note that the
// directories were put back).
std::optional<int> Generate(vantrex::GormGen& job) {
  auto s = job.GenModels();
  if (s) return std::nullopt;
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

// The run into a shadow of its directories for -check, and what it would change. Returns the
// exit status of a failure, after its record.
std::optional<int> CheckInShadow(vantrex::GormGen& job, bool& would_change) {
  auto shadow = vantrex::Shadow::Create(*job.layout());
  if (!shadow) {
    WriteErrorRecord("failed to check models", shadow.error().message());
    return 1;
  }
  auto root = (*shadow)->Root();
  if (!root) {
    WriteErrorRecord("failed to check models", root.error().message());
    return 1;
  }
  job.WorkBelow(std::move(*root));
  if (auto stop = Generate(job)) return stop;
  auto report = vantrex::CompareWithShadow(**shadow);
  if (!report) {
    WriteErrorRecord("failed to check models", report.error().message());
    return 1;
  }
  base::WriteStdout(report->text);
  would_change = report->changed;
  return std::nullopt;
}

// The run's settings: a text option given on the command line and not empty wins, then the
// project file, then the defaults (which the merge in NewWithConfig fills in). The file's paths
// start from its own directory; paths says what became of them.
base::Result<vantrex::GenConfig> SettingsFor(const Options& options,
                                             const std::optional<ProjectFile>& project,
                                             ProjectPaths& paths) {
  vantrex::GenConfig cfg{options.out, options.pkg, options.filter, {}};
  if (!project) return cfg;
  const auto from = [&](const char* name, const std::string& flag,
                        const std::optional<std::string>& file) {
    const bool flag_wins = options.given.contains(name) && !flag.empty();
    if (!flag_wins && file) return From::File;
    return flag_wins ? From::Flag : From::Default;
  };
  const auto pick = [](From from, const std::string& flag, const std::optional<std::string>& file) {
    return from == From::File ? *file : flag;
  };
  const From out_from = from("out", options.out, project->out);
  const From pkg_from = from("pkg", options.pkg, project->pkg);
  cfg.OutputDir = pick(out_from, options.out, project->out);
  cfg.PkgName = pick(pkg_from, options.pkg, project->pkg);
  cfg.TableFilter =
      pick(from("filter", options.filter, project->filter), options.filter, project->filter);
  cfg.Fields = project->fields;
  cfg.DescriptorPackage = project->descriptor_package.value_or("");
  cfg.Descriptors = project->descriptors;
  cfg.Gofmt = project->gofmt;
  auto resolved = ResolveProjectPaths(*project, out_from, pkg_from, cfg);
  if (!resolved) return base::Fail(resolved.error());
  paths = std::move(*resolved);
  return cfg;
}

// A [columns] key that named no column of the chosen tables is most likely a typo: one warning
// per key, in the file's order, after everything the run printed (they are known only once the
// tables are read, and only a run that ended well has read them all).
void WarnUnusedColumnOverrides(const vantrex::GormGen& job, const ProjectFile& project) {
  std::map<std::size_t, std::string> by_line;
  for (const auto& unused : job.UnusedColumnOverrides()) {
    const auto line = project.column_lines.find(unused.key);
    if (line == project.column_lines.end()) continue;
    by_line[line->second] =
        "warning: " + project.path + ":" + std::to_string(line->second) + ": [columns] key " +
        base::GoQuote(unused.key) +
        (unused.table.empty() ? " names no table of the database"
                              : " names no column of the table " + unused.table) +
        ": the override is not used\n";
  }
  for (const auto& [line, text] : by_line) base::WriteStderr(text);
}

// Everything after the options: the status a run ends with. For -check, would_change says
// whether a run would change any file.
int RunWith(const Options& options, bool& would_change) {
  auto project = LoadProjectFile(options.config);
  if (!project) {
    base::WriteStderr("error: " + project.error().message() + "\n");
    return 1;
  }
  ProjectPaths paths;
  auto settings = SettingsFor(options, *project, paths);
  if (!settings) {
    base::WriteStderr("error: " + settings.error().message() + "\n");
    return 1;
  }
  vantrex::GenConfig cfg = std::move(*settings);
  // -check only reports, so there is nothing to confirm: the tables come from the filter (of
  // the command line or the project file) alone. Told like an error of the command line.
  if (options.check && !options.all && cfg.TableFilter.empty()) {
    base::WriteStderr("-check works in batch mode only: give -filter or -all\n" + UsageText());
    return 2;
  }
  const std::string dsn = ResolveDSN(options);
  if (dsn.empty()) {
    base::WriteStderr(UsageText());
    base::WriteStderr("\nerror: --dsn or DSN env is required\n");
    return 1;
  }
  // What the run will touch, worked out once; every step below gets it.
  auto layout = vantrex::ResolveLayout(vantrex::MergeConfig(cfg));
  if (!layout) {
    WriteErrorRecord("failed to generate models",
                     "failed to clean output dir: " + layout.error().message());
    return 1;
  }
  // An out and pkg of the project file that name two directories would end well with models
  // that keep their .gen.go names and get no blocks: refused before anything connects.
  if (*project) {
    if (auto pair = CheckProjectPaths(**project, paths, *layout); !pair) {
      base::WriteStderr("error: " + pair.error().message() + "\n");
      return 1;
    }
  }
  // What a killed run left is put back before connecting, so that a server that is down does
  // not keep the files missing. -check changes nothing: it refuses such a directory instead.
  if (auto recovered = options.check
                           ? base::Status{}
                           : vantrex::RecoverInterruptedRun(vantrex::MergeConfig(cfg), *layout);
      !recovered) {
    WriteErrorRecord("failed to generate models", recovered.error().message());
    return 1;
  }
  // Before anything connects or changes: blocks that cannot compile must not end a run well.
  if (cfg.Descriptors) {
    auto package = vantrex::CheckDescriptorPackage(*layout);
    if (!package) {
      base::WriteStderr("error: " + package.error().message() + "\n");
      return 1;
    }
    if (*package) vantrex::UseDescriptorPackage(*layout, **package);
  }

  QuitAtReturn quit_at_return;
  {
    database::ConnectOptions connect;
    if (*project) connect.Schema = (*project)->schema.value_or("");
    auto session = database::ConnectDatabase(dsn, connect);
    if (!session) {
      WriteErrorRecord("failed to connect to database", session.error().message());
      return 1;
    }
    g_session = session->release();
  }

  if (auto stop = ChooseTables(options, *g_session, cfg)) return *stop;

  vantrex::GormGen job = vantrex::NewWithConfig(g_session, cfg);
  job.UseLayout(std::move(*layout));
  const std::optional<int> stop = options.check ? CheckInShadow(job, would_change) : Generate(job);
  if (stop) return *stop;
  if (*project) WarnUnusedColumnOverrides(job, **project);
  return 0;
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
  if (options.init) return RunInit(options);
  // Checked before anything changes: the model directory must stay inside the working directory.
  if (auto pkg = vantrex::CheckPkgPath(options.pkg); !pkg) {
    base::WriteStderr("invalid value " + base::GoQuote(options.pkg) +
                      " for flag -pkg: " + pkg.error().message() + "\n");
    base::WriteStderr(UsageText());
    return 2;
  }
  bool would_change = false;
  const int status = RunWith(options, would_change);
  if (!options.check) return status;
  // -check's statuses are diff's: 1 says that something would change, so a failure, which is
  // 1 for a run, is 2; a stop signal keeps its own.
  if (status != 0) return status == 1 ? 2 : status;
  return would_change ? 1 : 0;
}

}  // namespace cli
