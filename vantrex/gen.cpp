/*
 * Runs a model generation as a chain of replaceable steps, inside a transaction when one is
 * supplied. GenModels checks the configuration, begins the transaction, lets runSteps do the work,
 * and then commits or rolls back. runSteps cleans the output directory, builds the generator, has
 * selectTables choose and load the tables, executes, and finishes the files. The chosen tables are
 * stored in cfg_, which the finishing steps receive, so selection has to come before them.
 * RealSteps supplies the working steps, and a transaction or post-processing step left empty is
 * passed over.
 */
#include "vantrex/gen.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>

#include "base/output.hpp"
#include "base/quote.hpp"
#include "base/regex.hpp"
#include "tabulen/naming.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gencols.hpp"
#include "vantrex/session_tables.hpp"

namespace vantrex {
namespace {

// The real generator behind the run's seam, reading its tables from the session.
class TabulenGenerator : public ModelGenerator {
 public:
  // With a null db the generator gets no table source from here, and calledFrom then does nothing.
  TabulenGenerator(std::unique_ptr<tabulen::Generator> generator, database::DatabaseSession* db)
      : generator_(std::move(generator)) {
    if (db != nullptr) {
      tables_ = std::make_unique<SessionTables>(*db);
      generator_->UseDB(tables_.get());
    }
  }
  void ReadAhead(const std::vector<std::string>& tables) override { generator_->ReadAhead(tables); }
  base::Status GenerateModel(const std::string& table, database::CallSite where) override {
    // Has to come before the generator call, since the tables are read through tables_ while that
    // call runs.
    calledFrom(where);
    auto meta = generator_->GenerateModel(table);
    if (!meta) return base::Fail(meta.error());
    return {};
  }
  base::Status Execute(database::CallSite where) override {
    calledFrom(where);
    return generator_->Execute();
  }

 private:
  void calledFrom(database::CallSite where) {
    if (tables_) tables_->SetCaller(where);
  }

  // Members are destroyed in reverse order of declaration, so this one has to stay above
  // generator_.
  std::unique_ptr<SessionTables> tables_;  // outlives the generator, which reads through it
  std::unique_ptr<tabulen::Generator> generator_;
};

// The directory the generator writes to, as it derives it; nullopt when it can't.
std::optional<std::string> modelDirOf(const GenConfig& cfg) {
  // A copy made for this question alone: Revise works on it without touching the configuration
  // that runSteps builds later.
  tabulen::Config config = GeneratorConfigFor(cfg);
  if (!config.Revise()) return std::nullopt;
  auto dir = tabulen::ModelDirOf(config);
  if (!dir) return std::nullopt;
  return *dir;
}

// The directories a run may change: the output directory first.
std::vector<std::string> runDirsOf(const GenConfig& cfg) {
  // A directory that cannot be derived is left out instead of failing the call. Both may be the
  // same path; no duplicate is dropped here.
  std::vector<std::string> dirs;
  if (auto out = WorkDirOf(cfg)) dirs.push_back(*out);
  if (auto model = modelDirOf(cfg)) dirs.push_back(*model);
  return dirs;
}

std::unique_ptr<RunTransaction> journalFor(const GenConfig& cfg) {
  return NewRunJournal(runDirsOf(cfg));
}

}  // namespace

// A bad package path is passed over as success, because the model directory depends on it;
// GenModels refuses the same path with an error of its own.
base::Status RecoverInterruptedRun(const GenConfig& cfg) {
  if (!CheckPkgPath(cfg.PkgName)) return {};
  if (auto recovered = RecoverInterrupted(runDirsOf(cfg)); !recovered)
    return base::Wrap("failed to clean output dir", recovered.error());
  return {};
}

// The steps hold db as a plain pointer, so the session has to outlive them and every generator
// they make.
RunSteps RealSteps(database::DatabaseSession* db) {
  RunSteps steps;
  steps.cleanOutputDir = cleanOutputDir;
  steps.newGenerator =
      [db](const tabulen::Config& config) -> base::Result<std::unique_ptr<ModelGenerator>> {
    auto generator = tabulen::NewGenerator(config);
    if (!generator) return base::Fail(generator.error());
    return std::make_unique<TabulenGenerator>(std::move(*generator), db);
  };
  steps.cleanupGeneratedFiles = cleanupGeneratedFiles;
  steps.generateCols = generateCols;
  // Because this step is set, runSteps does not call cleanupGeneratedFiles or generateCols from
  // the same set.
  steps.postProcess = [](const GenConfig& cfg, const FinalWrites* early) {
    return PostProcessGenerated(cfg, early);
  };
  steps.newFinalWrites = [](const GenConfig& cfg) { return std::make_shared<FinalWrites>(cfg); };
  steps.newTransaction = journalFor;
  return steps;
}

// Shared by modelDirOf and runSteps, so that the directories the journal covers are derived from
// the same settings the generator gets.
tabulen::Config GeneratorConfigFor(const GenConfig& cfg) {
  tabulen::Config config;
  config.OutPath = cfg.OutputDir;
  config.ModelPkgPath = cfg.PkgName;
  config.Fields = cfg.Fields;
  return config;
}

// tables is borrowed, not owned, and must stay valid for as long as GenModels may be called.
GormGen::GormGen(database::migratorWithGetTables* tables, GenConfig cfg, RunSteps steps)
    : tables_(tables), cfg_(std::move(cfg)), steps_(std::move(steps)) {}

GormGen NewWithConfig(database::DatabaseSession* db, const GenConfig& cfg) {
  return GormGen(db, MergeConfig(cfg), RealSteps(db));
}

// Rollback follows any failure after a successful Begin, a failed Commit included. A failed Begin
// returns at once, without Rollback.
base::Status GormGen::GenModels() {
  // Otherwise a note from an earlier call would remain after a run that succeeds.
  restore_note_.clear();
  if (auto pkg = CheckPkgPath(cfg_.PkgName); !pkg)
    return base::Wrap("invalid package path " + base::GoQuote(cfg_.PkgName), pkg.error());
  // A filter that one of the run's patterns cannot compile is refused before anything changes.
  if (cfg_.SelectedTables.empty()) {
    if (auto re = CompileTableFilter(cfg_.TableFilter); !re) return base::Fail(re.error());
  }
  // Without a transaction the steps still run, but a failure leaves the directories as they are at
  // that moment.
  std::unique_ptr<RunTransaction> tx =
      steps_.newTransaction ? steps_.newTransaction(cfg_) : nullptr;
  if (tx) {
    if (auto begun = tx->Begin(); !begun)
      return base::Wrap("failed to clean output dir", begun.error());
  }
  base::Status status;
  try {
    status = runSteps(tx.get());
    // A commit error is turned into the run's status, which is what leads to the rollback below.
    if (status && tx) {
      if (auto committed = tx->Commit(); !committed)
        status = base::Wrap("failed to sync the generated files", committed.error());
    }
  } catch (...) {
    // Nothing the run calls throws by design; running out of memory still puts the directories
    // back before the process ends.
    if (tx) restore_note_ = tx->Rollback();
    throw;
  }
  if (!status && tx) restore_note_ = tx->Rollback();
  return status;
}

base::Status GormGen::runSteps(RunTransaction* tx) {
  if (auto s = steps_.cleanOutputDir(cfg_); !s)
    return base::Wrap("failed to clean output dir", s.error());
  // Comes after the cleaning, which may only now have created the output directory.
  if (tx) {
    if (auto ready = tx->DirsReady(); !ready)
      return base::Wrap("failed to clean output dir", ready.error());
  }
  tabulen::Config config = GeneratorConfigFor(cfg_);
  // Stays null unless both steps are set; selectTables and postProcess then get a null pointer.
  // Otherwise the generator's sink and the post-processing share this one object, so it must be in
  // config before newGenerator is called.
  std::shared_ptr<FinalWrites> early;
  if (steps_.postProcess && steps_.newFinalWrites) {
    early = steps_.newFinalWrites(cfg_);
    config.Sink = early;
  }
  auto generator = steps_.newGenerator(config);
  if (!generator) return base::Fail(generator.error());
  // Session lines of this run name the run's calls as their callers.
  auto tables = tables_->GetTables();
  if (!tables) return base::Wrap("failed to get table list", tables.error());
  if (auto s = selectTables(*tables, **generator, early.get()); !s) return s;
  if (auto s = (*generator)->Execute(); !s) return s;
  if (steps_.postProcess) {
    const PostStatus post = steps_.postProcess(cfg_, early.get());
    // When both parts failed, only the cleanup error is reported.
    if (!post.cleanup) return base::Wrap("failed to cleanup generated files", post.cleanup.error());
    if (!post.cols) return base::Wrap("failed to generate column descriptors", post.cols.error());
    return {};
  }
  // Goes before generateCols, so that with the real steps the fresh files already have their ".go"
  // names by then.
  if (auto s = steps_.cleanupGeneratedFiles(cfg_); !s) {
    return base::Wrap("failed to cleanup generated files", s.error());
  }
  if (auto s = steps_.generateCols(cfg_); !s) {
    return base::Wrap("failed to generate column descriptors", s.error());
  }
  return {};
}

base::Status GormGen::selectTables(const std::vector<std::string>& tables,
                                   ModelGenerator& generator, FinalWrites* early) {
  std::vector<std::string> selected;
  if (!cfg_.SelectedTables.empty()) {
    // The result follows the order of the table list, not of the selection, and repeated or
    // unknown names add nothing: {b, a, b, x} against the tables {a, b, c} selects a, b.
    const std::set<std::string> wanted(cfg_.SelectedTables.begin(), cfg_.SelectedTables.end());
    for (const auto& table : tables) {
      if (wanted.contains(table)) selected.push_back(table);
    }
  } else {
    auto re = CompileTableFilter(cfg_.TableFilter);
    if (!re) return base::Fail(re.error());
    for (const auto& table : tables) {
      if (re->Match(table)) selected.push_back(table);
    }
  }
  // Two tables the generator would write to one file (Zfoo and zfoo): one model would be lost,
  // so the run stops before it reads either, and the journal puts the directory back.
  std::map<std::string, std::string> files;  // model file name -> the table that has it
  for (const auto& table : selected) {
    // emplace leaves an earlier entry in place, so on a clash it->second is the first table with
    // that file name and table the second.
    const auto [it, fresh] = files.emplace(tabulen::ModelFileNameOf(table), table);
    if (!fresh) {
      return base::Fail(
          fmt::format("tables {} and {} would both be written to {}.go: leave one of them out",
                      base::GoQuote(it->second), base::GoQuote(table), it->first));
    }
  }
  // The cleanup finds the fresh files by this list, and early needs the same one before the first
  // model is generated.
  cfg_.GeneratedTables = selected;
  if (early != nullptr) early->UseGeneratedTables(selected);
  generator.ReadAhead(selected);
  for (const auto& table : selected) {
    if (auto s = generator.GenerateModel(table); !s) return s;
  }
  // Reached only when all models succeeded. An empty selection is no error: it prints 0 and the
  // run goes on to Execute.
  if (!cfg_.SelectedTables.empty()) {
    base::WriteStdout(fmt::format("Selected {} tables\n", selected.size()));
  } else {
    base::WriteStdout(fmt::format("Matched {} tables with filter {}\n", selected.size(),
                                  base::GoQuote(cfg_.TableFilter)));
  }
  return {};
}

}  // namespace vantrex
