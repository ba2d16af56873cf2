#include "vantrex/gen.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <map>
#include <optional>
#include <set>

#include "base/output.hpp"
#include "base/quote.hpp"
#include "base/regex.hpp"
#include "tabulen/model_meta.hpp"
#include "tabulen/naming.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gencols.hpp"
#include "vantrex/session_tables.hpp"

namespace vantrex {
namespace {

// The real generator behind the run's seam, reading its tables from the session.
class TabulenGenerator : public ModelGenerator {
 public:
  TabulenGenerator(std::unique_ptr<tabulen::Generator> generator, database::Database* db,
                   const std::map<std::string, tabulen::TypeOverride>& overrides)
      : generator_(std::move(generator)) {
    for (const auto& [key, type] : overrides) wanted_keys_.insert(key);
    if (db != nullptr) {
      tables_ = TablesOf(*db);
      generator_->UseDB(tables_.get());
    }
  }
  void ReadAhead(const std::vector<std::string>& tables) override { generator_->ReadAhead(tables); }
  base::Status GenerateModel(const std::string& table, database::CallSite where) override {
    calledFrom(where);
    auto meta = generator_->GenerateModel(table);
    if (!meta) return base::Fail(meta.error());
    // Only the keys a [columns] override names: a set of every column of a large schema
    // would cost megabytes for nothing.
    if (wanted_keys_.empty()) return {};
    for (const auto& field : meta->Fields) {
      std::string key = table + "." + field.ColumnName;
      if (wanted_keys_.contains(key)) column_keys_.insert(std::move(key));
    }
    return {};
  }
  base::Status CompleteModels(database::CallSite where) override {
    calledFrom(where);
    return generator_->CompleteModels();
  }
  std::set<std::string> ColumnKeys() const override { return column_keys_; }
  base::Status Execute(database::CallSite where) override {
    calledFrom(where);
    return generator_->Execute();
  }

 private:
  void calledFrom(database::CallSite where) {
    if (tables_) tables_->SetCaller(where);
  }

  std::unique_ptr<RunTables> tables_;  // outlives the generator, which reads through it
  std::unique_ptr<tabulen::Generator> generator_;
  std::set<std::string> wanted_keys_;  // the [columns] keys of the run
  std::set<std::string> column_keys_;
};

// The [columns] keys that name no column of the chosen tables, from the table list, the chosen
// tables and the columns read. A table name may hold a dot, so a key names every table that it
// starts with, followed by a dot.
std::vector<UnusedColumnOverride> unusedColumnOverrides(
    const std::map<std::string, tabulen::TypeOverride>& overrides,
    const std::vector<std::string>& tables, const std::vector<std::string>& chosen,
    const std::set<std::string>& read) {
  const std::set<std::string> picked(chosen.begin(), chosen.end());
  std::vector<UnusedColumnOverride> unused;
  for (const auto& [key, type] : overrides) {
    if (read.contains(key)) continue;
    std::optional<std::string> chosen_table;
    bool in_database = false;
    bool unread = false;  // a table it may name was not chosen: its columns are not known
    for (const auto& table : tables) {
      if (!key.starts_with(table + ".")) continue;
      in_database = true;
      if (!picked.contains(table)) {
        unread = true;
      } else if (!chosen_table || table.size() > chosen_table->size()) {
        chosen_table = table;
      }
    }
    if (!in_database) {
      unused.push_back({key, ""});
    } else if (chosen_table && !unread) {
      unused.push_back({key, *chosen_table});
    }
  }
  return unused;
}

}  // namespace

base::Status RecoverInterruptedRun(const GenConfig& cfg, const RunLayout& layout) {
  if (!CheckPkgPath(cfg.PkgName)) return {};
  if (auto recovered = RecoverInterrupted(layout.Dirs); !recovered)
    return base::Wrap("failed to clean output dir", recovered.error());
  return {};
}

RunSteps RealSteps(database::Database* db) {
  RunSteps steps;
  steps.cleanOutputDir = cleanOutputDir;
  steps.newGenerator =
      [db](const tabulen::Config& config) -> base::Result<std::unique_ptr<ModelGenerator>> {
    auto generator = tabulen::NewGenerator(config);
    if (!generator) return base::Fail(generator.error());
    return std::make_unique<TabulenGenerator>(std::move(*generator), db, config.Fields.Columns);
  };
  steps.postProcess = [](const GenConfig& cfg, const RunLayout& layout, const FinalWrites* early) {
    return PostProcessGenerated(cfg, layout, early);
  };
  steps.newFinalWrites = [](const GenConfig& cfg, const RunLayout& layout) {
    return std::make_shared<FinalWrites>(cfg, layout);
  };
  steps.newTransaction = [](const RunLayout& layout) {
    return NewRunJournal(layout.Dirs, layout.Opened);
  };
  return steps;
}

tabulen::Config GeneratorConfigFor(const GenConfig& cfg, const RunLayout& layout) {
  tabulen::Config config;
  config.OutPath = cfg.OutputDir;
  config.ModelPkgPath = cfg.PkgName;
  config.ModelDir = layout.ModelDir;
  config.Fields = cfg.Fields;
  return config;
}

// tables is borrowed, not owned, and must stay valid for as long as GenModels may be called.
GormGen::GormGen(database::migratorWithGetTables* tables, GenConfig cfg, RunSteps steps)
    : tables_(tables), cfg_(std::move(cfg)), steps_(std::move(steps)) {}

void GormGen::WorkBelow(base::Dir root) {
  if (!layout_) {
    if (auto layout = ResolveLayout(cfg_)) layout_ = std::move(*layout);
  }
  if (layout_) {
    layout_->Opened = std::make_shared<OpenedDirs>();
    layout_->Opened->Below = std::move(root);
  }
  steps_.newTransaction = nullptr;
}

GormGen NewWithConfig(database::Database* db, const GenConfig& cfg) {
  return GormGen(db, MergeConfig(cfg), RealSteps(db));
}

base::Status GormGen::GenModels() {
  restore_note_.clear();
  unused_.clear();
  if (auto pkg = CheckPkgPath(cfg_.PkgName); !pkg)
    return base::Wrap("invalid package path " + base::GoQuote(cfg_.PkgName), pkg.error());
  if (!layout_) {
    auto layout = ResolveLayout(cfg_);
    if (!layout) return base::Wrap("failed to clean output dir", layout.error());
    layout_ = std::move(*layout);
  }
  // A filter that one of the run's patterns cannot compile is refused before anything changes.
  if (auto compiled = CompilePatterns(cfg_, *layout_); !compiled) return compiled;
  // The directories that are there are held from now on: every later step works through them.
  OpenExistingDirs(*layout_);
  std::unique_ptr<RunTransaction> tx =
      steps_.newTransaction ? steps_.newTransaction(*layout_) : nullptr;
  if (tx) {
    if (auto begun = tx->Begin(); !begun)
      return base::Wrap("failed to clean output dir", begun.error());
    // A model file the run writes again byte for byte is the file that was there, put back
    // instead of written: no write, link or sync for what has not changed.
    layout_->Opened->Unchanged = [raw = tx.get()](const std::string& dir, const std::string& name,
                                                  std::string_view bytes) {
      return raw->PutBackUnchanged(dir, name, bytes);
    };
  }
  base::Status status;
  try {
    status = runSteps(tx.get());
    // Nothing is committed in a directory that has been moved away from its name since.
    if (status) status = CheckDirsInPlace(*layout_);
    if (status && tx) {
      if (auto committed = tx->Commit(); !committed)
        status = base::Wrap("failed to sync the generated files", committed.error());
    }
  } catch (...) {
    // Nothing the run calls throws by design; running out of memory still puts the directories
    // back before the process ends.
    if (tx) restore_note_ = tx->Rollback();
    layout_->Opened->Unchanged = nullptr;
    throw;
  }
  if (!status && tx) restore_note_ = tx->Rollback();
  layout_->Opened->Unchanged = nullptr;
  return status;
}

base::Status GormGen::runSteps(RunTransaction* tx) {
  const RunLayout& layout = *layout_;
  if (auto s = steps_.cleanOutputDir(layout); !s)
    return base::Wrap("failed to clean output dir", s.error());
  if (tx) {
    if (auto ready = tx->DirsReady(); !ready)
      return base::Wrap("failed to clean output dir", ready.error());
  }
  if (auto same = CheckDirsInPlace(layout); !same) return same;
  tabulen::Config config = GeneratorConfigFor(cfg_, layout);
  std::shared_ptr<FinalWrites> early;
  if (steps_.postProcess && steps_.newFinalWrites) {
    early = steps_.newFinalWrites(cfg_, layout);
    config.Sink = early;
  }
  auto generator = steps_.newGenerator(config);
  if (!generator) return base::Fail(generator.error());
  // Session lines of this run name the run's calls as their callers.
  auto tables = tables_->GetTables();
  if (!tables) return base::Wrap("failed to get table list", tables.error());
  if (auto s = selectTables(*tables, **generator, tx); !s) return s;
  unused_ = unusedColumnOverrides(cfg_.Fields.Columns, *tables, layout.Tables,
                                  (*generator)->ColumnKeys());
  if (auto s = (*generator)->Execute(); !s) return s;
  // The pool's threads freed the files' texts in arenas of their own: their pages go back
  // before the descriptor step fills new ones.
  malloc_trim(0);
  if (auto same = CheckDirsInPlace(layout); !same) return same;
  const PostStatus post = steps_.postProcess(cfg_, layout, early.get());
  if (!post.cleanup) return base::Wrap("failed to cleanup generated files", post.cleanup.error());
  if (!post.cols) return base::Wrap("failed to generate column descriptors", post.cols.error());
  return {};
}

namespace {

// Two tables whose models declare one name in the package (user and users both give the
// struct User; tname's constant TableNameTname is table_name_tname's struct): one model would
// replace the other, or the package would not compile, so the run stops as for one file.
base::Status checkDeclarations(const std::vector<std::string>& tables, bool descriptors) {
  std::map<std::string, std::string> declared;  // top-level name -> the table that declares it
  for (const auto& table : tables) {
    auto name = tabulen::CheckedStructName(table);
    if (!name || name->empty()) continue;  // the generator stops on it with its own message
    for (const std::string& decl : tabulen::ModelDeclarationsOf(*name, descriptors)) {
      const auto [it, fresh] = declared.emplace(decl, table);
      if (!fresh && it->second != table) {
        return base::Fail(
            fmt::format("tables {} and {} would both declare {}: leave one of them out",
                        base::GoQuote(it->second), base::GoQuote(table), decl));
      }
    }
  }
  return {};
}

}  // namespace

base::Status GormGen::selectTables(const std::vector<std::string>& tables,
                                   ModelGenerator& generator, RunTransaction* tx) {
  std::vector<std::string> selected;
  if (!cfg_.SelectedTables.empty()) {
    const std::set<std::string> wanted(cfg_.SelectedTables.begin(), cfg_.SelectedTables.end());
    for (const auto& table : tables) {
      if (wanted.contains(table)) selected.push_back(table);
    }
  } else {
    for (const auto& table : tables) {
      if (layout_->Filter->Match(table)) selected.push_back(table);
    }
  }
  // Two tables the generator would write to one file (Zfoo and zfoo): one model would be lost,
  // so the run stops before it reads either, and the journal puts the directory back.
  std::map<std::string, std::string> files;  // model file name -> the table that has it
  for (const auto& table : selected) {
    const auto [it, fresh] = files.emplace(tabulen::ModelFileNameOf(table), table);
    if (!fresh) {
      return base::Fail(
          fmt::format("tables {} and {} would both be written to {}.go: leave one of them out",
                      base::GoQuote(it->second), base::GoQuote(table), it->first));
    }
  }
  if (auto s = checkDeclarations(selected, cfg_.Descriptors); !s) return s;
  UseChosenTables(*layout_, selected);
  // Before the first write: the journal learns the files the run writes, so that putting the
  // directories back removes those and nothing else.
  if (tx != nullptr && !layout_->FileNames.empty()) {
    std::vector<std::string> names;
    for (const std::string& file : layout_->FileNames) {
      names.push_back(file + ".gen.go");
      names.push_back(file + ".go");
    }
    if (auto planned = tx->Plan(names); !planned)
      return base::Wrap("failed to clean output dir", planned.error());
  }
  generator.ReadAhead(selected);
  for (const auto& table : selected) {
    if (auto s = generator.GenerateModel(table); !s) return s;
  }
  if (auto s = generator.CompleteModels(); !s) return s;
  // Every answer the readers recorded has been taken and freed in their threads' arenas,
  // which keep the pages: they go back to the system before the files are written.
  malloc_trim(0);
  if (!cfg_.SelectedTables.empty()) {
    base::WriteStdout(fmt::format("Selected {} tables\n", selected.size()));
  } else {
    base::WriteStdout(fmt::format("Matched {} tables with filter {}\n", selected.size(),
                                  base::GoQuote(cfg_.TableFilter)));
  }
  return {};
}

}  // namespace vantrex
