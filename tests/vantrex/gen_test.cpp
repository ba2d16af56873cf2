#include "vantrex/gen.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using vantrex::GenConfig;

// Supplies the table list in the order given, which the tests treat as catalogue order.
class FakeTables : public database::migratorWithGetTables {
 public:
  explicit FakeTables(std::vector<std::string> names) : names_(std::move(names)) {}
  base::Result<std::vector<std::string>> GetTables(database::CallSite) override {
    if (fail_) return base::Fail("Error 1146 (42S02): no such table");
    return names_;
  }
  // Public so that a test can turn on the failure after construction and before the run.
  bool fail_ = false;

 private:
  std::vector<std::string> names_;
};

// Records every step of a run in order.
struct Journal {
  std::vector<std::string> events;
  std::string fail_step;  // a step that returns an error
  bool fatal_in_execute = false;
  std::map<std::string, std::vector<std::string>> columns;  // of the tables the catalogue has
};

class FakeGenerator : public vantrex::ModelGenerator {
 public:
  explicit FakeGenerator(Journal* j) : j_(j) {}
  base::Status GenerateModel(const std::string& table, database::CallSite) override {
    j_->events.push_back("model " + table);
    for (const auto& column : j_->columns[table]) keys_.insert(table + "." + column);
    return {};
  }
  std::set<std::string> ColumnKeys() const override { return keys_; }
  base::Status Execute(database::CallSite) override {
    j_->events.push_back("execute");
    if (j_->fatal_in_execute) {
      return base::Fail("generate model struct fail", base::ErrorKind::kFatalStop);
    }
    return {};
  }

 private:
  Journal* j_;
  std::set<std::string> keys_;
};

vantrex::RunSteps FakeSteps(Journal* j) {
  auto step = [j](std::string name) {
    return [j, name](const vantrex::RunLayout&) -> base::Status {
      j->events.push_back(name);
      if (j->fail_step == name) return base::Fail("boom");
      return {};
    };
  };
  vantrex::RunSteps steps;
  steps.cleanOutputDir = step("clean");
  steps.newGenerator =
      [j](const tabulen::Config& c) -> base::Result<std::unique_ptr<vantrex::ModelGenerator>> {
    j->events.push_back("generator " + c.OutPath + " " + c.ModelPkgPath);
    return std::make_unique<FakeGenerator>(j);
  };
  // The pass as the cleanup followed by the descriptor step.
  steps.postProcess = [j](const GenConfig&, const vantrex::RunLayout&,
                          const vantrex::FinalWrites*) -> vantrex::PostStatus {
    j->events.push_back("cleanup");
    if (j->fail_step == "cleanup") return {base::Fail("boom"), {}};
    j->events.push_back("cols");
    if (j->fail_step == "cols") return {{}, base::Fail("boom")};
    return {};
  };
  return steps;
}

struct RunOutcome {
  std::string out;
  std::string error;  // empty on success
  std::vector<std::string> events;
};

// A [columns] key is checked against the columns the run read: a chosen table without that
// column and a key that starts with no table are reported; a key that may belong to a table the
// run did not choose (also through a dot in a table's name) is not.
TEST(GenModels, ReportsTheColumnOverridesThatNameNoColumn) {
  Journal journal;
  journal.columns = {{"a", {"x"}}, {"a.b", {"c"}}, {"d", {"y"}}};
  FakeTables lister({"a", "a.b", "c", "d"});
  GenConfig cfg;
  cfg.SelectedTables = {"a", "d"};
  for (const char* key : {"a.x", "a.y", "a.b.c", "c.q", "z.q", "d.y", "D.y", "d.x.y"}) {
    cfg.Fields.Columns[key] = tabulen::TypeOverride{};
  }
  vantrex::GormGen job(&lister, vantrex::MergeConfig(cfg), FakeSteps(&journal));
  testing::internal::CaptureStdout();
  const base::Status s = job.GenModels();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s) << s.error().message();
  const std::vector<vantrex::UnusedColumnOverride> want = {
      {"D.y", ""}, {"a.y", "a"}, {"d.x.y", "d"}, {"z.q", ""}};
  EXPECT_EQ(job.UnusedColumnOverrides(), want);
}

// The journal is a local copy that the steps point to, so the caller's own Journal stays empty and
// the events are handed back in the outcome. Empty config fields take their defaults here, among
// them the filter "ps_.*".
RunOutcome RunWith(GenConfig cfg, std::vector<std::string> tables, Journal journal = {}) {
  FakeTables lister(std::move(tables));
  vantrex::GormGen job(&lister, vantrex::MergeConfig(cfg), FakeSteps(&journal));
  testing::internal::CaptureStdout();
  auto s = job.GenModels();
  RunOutcome o;
  o.out = testing::internal::GetCapturedStdout();
  if (!s) o.error = s.error().message();
  o.events = journal.events;
  return o;
}

// The wanted names form a set: their order does not matter, and a name the catalogue lacks is
// passed over without an error.
TEST(GenModels, SelectsBySetInCatalogueOrder) {
  GenConfig cfg;
  // Of these, zz is not in the catalogue and PS_A differs in case from ps_a, which leaves b and c.
  // The default filter "ps_.*" would match ps_a, yet no model is made for it, so the set takes the
  // place of the filter.
  cfg.SelectedTables = {"zz", "c", "b", "PS_A"};
  const RunOutcome o = RunWith(cfg, {"a", "b", "c", "ps_a"});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "Selected 2 tables\n");
  const std::vector<std::string> want = {
      "clean", "generator ./app/model/dbmodel dbmodel", "model b", "model c", "execute", "cleanup",
      "cols"};
  EXPECT_EQ(o.events, want);
}

TEST(GenModels, SelectsByAnchoredFilter) {
  // The filter is put between ^ and $ without a group, so "a|b" means "starts with a, or ends with
  // b": ax and xb match, while xax and b2 do not.
  const struct {
    const char* filter;
    std::vector<std::string> tables;
    std::vector<std::string> models;
    const char* line;
  } cases[] = {
      {"ps_.*",
       {"ps_a", "xps_b", "ps_c"},
       {"model ps_a", "model ps_c"},
       "Matched 2 tables with filter \"ps_.*\"\n"},
      {"a|b",
       {"ax", "xb", "xax", "b2"},
       {"model ax", "model xb"},
       "Matched 2 tables with filter \"a|b\"\n"},
      {"nothing", {"ps_a"}, {}, "Matched 0 tables with filter \"nothing\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    GenConfig cfg;
    cfg.TableFilter = c.filter;
    const RunOutcome o = RunWith(cfg, c.tables);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, c.line);
    std::vector<std::string> models;
    for (const auto& e : o.events) {
      // The trailing space keeps to the model events; rfind from position 0 is a prefix test.
      if (e.rfind("model ", 0) == 0) models.push_back(e);
    }
    EXPECT_EQ(models, c.models);
    // Holds for the filter without a match too: no tables is no error, and the later steps still
    // run.
    EXPECT_EQ(o.events.back(), "cols");
  }
}

// The post-processing learns the chosen tables, so that it finds their files by the generator's
// own file names.
TEST(GenModels, PostProcessingGetsTheChosenTables) {
  Journal journal;
  FakeTables lister({"Monitors", "ps_a", "job_test"});
  vantrex::RunSteps steps = FakeSteps(&journal);
  std::vector<std::string> seen;
  steps.postProcess = [&](const GenConfig&, const vantrex::RunLayout& layout,
                          const vantrex::FinalWrites*) -> vantrex::PostStatus {
    seen = layout.Tables;
    return {};
  };
  GenConfig cfg;
  cfg.TableFilter = "Monitors|job_test";
  vantrex::GormGen job(&lister, vantrex::MergeConfig(cfg), std::move(steps));
  testing::internal::CaptureStdout();
  const auto s = job.GenModels();
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"Monitors", "job_test"}));
}

// Two chosen tables whose model files would be one file, or whose models would declare one
// name: the run stops before it reads either.
TEST(GenModels, TablesThatShareAModelFileStopTheRun) {
  const struct {
    const char* name;
    std::vector<std::string> tables;
    const char* error;
  } cases[] = {
      {"names that differ in case",
       {"Zfoo", "b", "zfoo"},
       "tables \"Zfoo\" and \"zfoo\" would both be written to zfoo.go: leave one of them out"},
      {"a name and one that got the build suffix",
       {"job_test_model", "job_test"},
       "tables \"job_test_model\" and \"job_test\" would both be written to job_test_model.go: "
       "leave one of them out"},
      // Two models that would declare one name: one would be lost, or the package not compile.
      {"two tables of one struct name",
       {"user", "b", "users"},
       "tables \"user\" and \"users\" would both declare User: leave one of them out"},
      {"a struct that is another table's constant",
       {"tname", "table_name_tname"},
       "tables \"tname\" and \"table_name_tname\" would both declare TableNameTname: leave one "
       "of them out"},
      {"a struct that is another table's descriptor variable",
       {"a", "a_cols_"},
       "tables \"a\" and \"a_cols_\" would both declare ACols: leave one of them out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GenConfig cfg;
    cfg.TableFilter = ".*";
    const RunOutcome o = RunWith(cfg, c.tables);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.events,
              (std::vector<std::string>{"clean", "generator ./app/model/dbmodel dbmodel"}));
  }
}

TEST(GenModels, ErrorChainOfEachStep) {
  // Each step's error gets its own prefix in front of the cause "boom".
  const struct {
    const char* fail_step;
    const char* error;
    const char* last_event;
  } cases[] = {
      {"clean", "failed to clean output dir: boom", "clean"},
      {"cleanup", "failed to cleanup generated files: boom", "cleanup"},
      {"cols", "failed to generate column descriptors: boom", "cols"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_step);
    Journal j;
    j.fail_step = c.fail_step;
    const RunOutcome o = RunWith(GenConfig{}, {"ps_a"}, j);
    EXPECT_EQ(o.error, c.error);
    // Nothing runs after the failed step.
    EXPECT_EQ(o.events.back(), c.last_event);
  }
}

// A filter is refused before the run changes anything, also one that only the rename pattern
// refuses ("^*$" compiles, "^(*)\\.gen\\.go$" does not), with the same kind of message.
TEST(GenModels, BadFilterFailsBeforeAnythingChanges) {
  // Two patterns are tried: ^ and $ around the filter, then ^( and )\.gen\.go$ around it. "("
  // already fails in the first. "\Qps_" passes it, but in the second \Q quotes everything after
  // it, the closing parenthesis too, so the group stays open.
  const struct {
    const char* filter;
    const char* error;
  } cases[] = {
      {"(", "invalid table filter regex \"(\": error parsing regexp: missing closing ): `^($`"},
      {"*",
       "invalid table filter regex \"*\": error parsing regexp: missing argument to repetition "
       "operator: `*`"},
      {"+a",
       "invalid table filter regex \"+a\": error parsing regexp: missing argument to "
       "repetition operator: `+`"},
      {"\\Qps_",
       "invalid table filter regex \"\\\\Qps_\": error parsing regexp: missing "
       "closing ): `^(\\Qps_)\\.gen\\.go$`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    GenConfig cfg;
    cfg.TableFilter = c.filter;
    const RunOutcome o = RunWith(cfg, {"ps_a"});
    EXPECT_EQ(o.error, c.error);
    // Not even "clean" has run, so the old output would still be in place.
    EXPECT_EQ(o.events, std::vector<std::string>{});
    EXPECT_EQ(o.out, "");
  }
}

TEST(GenModels, TableListFailure) {
  FakeTables lister({"a"});
  // RunWith makes its own lister, so the job is built here to reach this switch.
  lister.fail_ = true;
  Journal j;
  vantrex::GormGen job(&lister, vantrex::MergeConfig({}), FakeSteps(&j));
  auto s = job.GenModels();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "failed to get table list: Error 1146 (42S02): no such table");
}

TEST(GenModels, FatalStopEndsTheRunBeforePostProcessing) {
  Journal j;
  // The kind of the error matters here and RunWith keeps just its text, so the job is built by
  // hand.
  j.fatal_in_execute = true;
  FakeTables lister({"ps_a"});
  vantrex::GormGen job(&lister, vantrex::MergeConfig({}), FakeSteps(&j));
  testing::internal::CaptureStdout();
  auto s = job.GenModels();
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(s.has_value());
  // The stop's own text, without the run's context, for main to map to status 2.
  EXPECT_TRUE(s.error().IsFatalStop());
  EXPECT_EQ(s.error().message(), "generate model struct fail");
  EXPECT_EQ(j.events.back(), "execute");
}

// The transaction seam: records its calls among the steps' events.
class FakeTransaction : public vantrex::RunTransaction {
 public:
  FakeTransaction(Journal* j, std::string fail) : j_(j), fail_(std::move(fail)) {}
  base::Status Begin() override { return call("begin"); }
  base::Status DirsReady() override { return call("ready"); }
  base::Status Plan(const std::vector<std::string>& names) override {
    std::string text;
    for (const std::string& n : names) text += " " + n;
    j_->events.push_back("plan" + text);
    if (fail_ == "plan") return base::Fail("plan failed");
    return {};
  }
  base::Status Commit() override { return call("commit"); }
  std::string Rollback() override {
    j_->events.push_back("rollback");
    return "restored\n";
  }

 private:
  // Records before failing, so a refused commit shows up in the events ahead of its rollback.
  base::Status call(const std::string& name) {
    j_->events.push_back(name);
    if (fail_ == name) return base::Fail(name + " failed");
    return {};
  }
  Journal* j_;
  std::string fail_;
};

// Only a run that got through every step commits; every other end after Begin rolls back, a
// fatal stop included, and leaves the note for the front end.
TEST(GenModels, WholeOrNothing) {
  struct Case {
    const char* name;
    std::string fail_step;  // of the steps, or of the transaction
    bool fatal_in_execute;
    std::vector<std::string> events;
    const char* error;
    const char* note;
  };
  const std::string gen = "generator ./app/model/dbmodel dbmodel";
  const std::string plan = "plan ps_a.gen.go ps_a.go";
  const Case cases[] = {
      {"success",
       "",
       false,
       {"begin", "clean", "ready", gen, plan, "model ps_a", "execute", "cleanup", "cols", "commit"},
       "",
       ""},
      {"the transaction cannot begin",
       "begin",
       false,
       {"begin"},
       "failed to clean output dir: begin failed",
       ""},
      {"the prepared directory cannot be kept",
       "ready",
       false,
       {"begin", "clean", "ready", "rollback"},
       "failed to clean output dir: ready failed",
       "restored\n"},
      {"the journal cannot take the plan",
       "plan",
       false,
       {"begin", "clean", "ready", gen, plan, "rollback"},
       "failed to clean output dir: plan failed",
       "restored\n"},
      {"a step fails",
       "cleanup",
       false,
       {"begin", "clean", "ready", gen, plan, "model ps_a", "execute", "cleanup", "rollback"},
       "failed to cleanup generated files: boom",
       "restored\n"},
      {"the generator stops",
       "",
       true,
       {"begin", "clean", "ready", gen, plan, "model ps_a", "execute", "rollback"},
       "fatal",
       "restored\n"},
      {"the commit fails",
       "commit",
       false,
       {"begin", "clean", "ready", gen, plan, "model ps_a", "execute", "cleanup", "cols", "commit",
        "rollback"},
       "failed to sync the generated files: commit failed",
       "restored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Journal j;
    j.fail_step = c.fail_step;
    j.fatal_in_execute = c.fatal_in_execute;
    vantrex::RunSteps steps = FakeSteps(&j);
    const std::string tx_fail = c.fail_step;
    steps.newTransaction = [&j, tx_fail](const vantrex::RunLayout&) {
      return std::make_unique<FakeTransaction>(&j, tx_fail);
    };
    FakeTables lister({"ps_a"});
    vantrex::GormGen job(&lister, vantrex::MergeConfig({}), std::move(steps));
    testing::internal::CaptureStdout();
    std::string error;
    if (auto s = job.GenModels(); !s)
      error = s.error().IsFatalStop() ? "fatal" : s.error().message();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(j.events, c.events);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(job.RestoreNote(), c.note);
  }
}

// An empty string or list counts as not set. The values below are given by position: output path,
// package, filter, selected tables.
TEST(NewWithConfig, MergeKeepsDefaultsForEmptyValues) {
  EXPECT_EQ(vantrex::MergeConfig({}), vantrex::defaultConfig());
  EXPECT_EQ(vantrex::defaultConfig(), (GenConfig{"./app/model/dbmodel", "dbmodel", "ps_.*", {}}));
  GenConfig only_tables;
  only_tables.SelectedTables = {"a"};
  // Choosing tables does not clear the filter: the merged config holds both.
  EXPECT_EQ(vantrex::MergeConfig(only_tables),
            (GenConfig{"./app/model/dbmodel", "dbmodel", "ps_.*", {"a"}}));
  EXPECT_EQ(vantrex::MergeConfig(GenConfig{"x", "p", "f", {}}), (GenConfig{"x", "p", "f", {}}));
  // The lister may be null here because the job is never run.
  auto job = vantrex::NewWithConfig(nullptr, GenConfig{"", "", "(ps_|b2b_).*", {}});
  EXPECT_EQ(job.cfg(), (GenConfig{"./app/model/dbmodel", "dbmodel", "(ps_|b2b_).*", {}}));
}

}  // namespace
