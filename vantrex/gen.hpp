// One generation job: the session, the merged settings and the run over them. The run's
// collaborators (table list, model generator, post-processing) sit behind narrow seams so that
// the sequence can be tested on its own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "database/session.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/post_process.hpp"
#include "vantrex/run_journal.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

// The part of the model generator the run drives. Its failures are fatal stops (errors of
// kind kFatalStop), which the run returns as they are.
class ModelGenerator {
 public:
  virtual ~ModelGenerator() = default;
  // The selected tables, in the order GenerateModel will be called for them.
  virtual void ReadAhead(const std::vector<std::string>& tables) { (void)tables; }
  // Lines of the session name where, the caller by default.
  virtual base::Status GenerateModel(
      const std::string& table, database::CallSite where = std::source_location::current()) = 0;
  // Completes the models once the last one is generated (associations, enum names); a failure
  // stops the run before anything is written.
  virtual base::Status CompleteModels(database::CallSite where = std::source_location::current()) {
    (void)where;
    return {};
  }
  virtual base::Status Execute(database::CallSite where = std::source_location::current()) = 0;
  // "table.column" for the columns of the tables GenerateModel has read that a [columns] key
  // names, as such keys name them.
  virtual std::set<std::string> ColumnKeys() const { return {}; }
};

// A [columns] override that a run could not use: its key named no column of the tables chosen.
struct UnusedColumnOverride {
  std::string key;
  // The chosen table the key names; "" when it names no table of the database. A key of a
  // table that exists but was not chosen is not one: its columns were not read.
  std::string table;
  bool operator==(const UnusedColumnOverride&) const = default;
};

// The steps of a run that touch the outside world. Each works in the run's layout.
struct RunSteps {
  std::function<base::Status(const RunLayout&)> cleanOutputDir;
  std::function<base::Result<std::unique_ptr<ModelGenerator>>(const tabulen::Config&)> newGenerator;
  // The cleanup and the descriptor step as one pass, with the files the generator handed over
  // to the sink of newFinalWrites, if any.
  std::function<PostStatus(const GenConfig&, const RunLayout&, const FinalWrites*)> postProcess;
  // The generator's sink for the fresh files that postProcess finishes; none when empty.
  std::function<std::shared_ptr<FinalWrites>(const GenConfig&, const RunLayout&)> newFinalWrites;
  // The transaction around the steps' changes; none when empty.
  std::function<std::unique_ptr<RunTransaction>(const RunLayout&)> newTransaction;
};

// The real steps, with the generator working on db.
RunSteps RealSteps(database::Database* db);

// The generator settings a run uses, writing into the layout's model directory.
tabulen::Config GeneratorConfigFor(const GenConfig& cfg, const RunLayout& layout);

class GormGen {
 public:
  GormGen(database::migratorWithGetTables* tables, GenConfig cfg, RunSteps steps);

  // Runs one generation, whole or not at all. The run's own failures come back with their
  // context in front; a fatal stop of the model generator (kind kFatalStop, which main turns
  // into status 2) abandons the run at once and comes back as it is. Either way the directories
  // are put back before the failure leaves.
  base::Status GenModels();

  // After a failed run: the line that says the directories were put back ("" when the run
  // failed before it changed anything).
  const std::string& RestoreNote() const { return restore_note_; }

  const GenConfig& cfg() const { return cfg_; }

  // The layout the run works in, resolved by the caller before anything changed; without one
  // GenModels resolves it from the settings and the working directory first.
  void UseLayout(RunLayout layout) { layout_ = std::move(layout); }
  const std::optional<RunLayout>& layout() const { return layout_; }
  // The run's directories are found and made below root (a private copy that holds them at
  // their absolute paths) instead of at their names, with no journal: the copy is thrown away.
  void WorkBelow(base::Dir root);

  // After the tables are read: the [columns] overrides that named no column, by key.
  const std::vector<UnusedColumnOverride>& UnusedColumnOverrides() const { return unused_; }

 private:
  base::Status runSteps(RunTransaction* tx);
  // Chooses the tables and registers them; tx, when set, learns the names of the files the run
  // writes for them before the first is written.
  base::Status selectTables(const std::vector<std::string>& tables, ModelGenerator& generator,
                            RunTransaction* tx);

  database::migratorWithGetTables* tables_;
  GenConfig cfg_;
  std::optional<RunLayout> layout_;
  RunSteps steps_;
  std::string restore_note_;
  std::vector<UnusedColumnOverride> unused_;
};

// Finishes or undoes what an interrupted run left in the layout's directories, before anything
// connects to a server. Fails as GenModels would ("failed to clean output dir: ...") when a
// journal there is refused.
base::Status RecoverInterruptedRun(const GenConfig& cfg, const RunLayout& layout);

// A job over db with cfg merged over defaultConfig.
GormGen NewWithConfig(database::Database* db, const GenConfig& cfg);

}  // namespace vantrex
