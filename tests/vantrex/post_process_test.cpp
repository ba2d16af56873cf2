// The one-pass post-processing against the two steps run one after the other: the same files,
// bytes and modes, the same lines in the same order on both streams, and the same first error,
// over directories of a few hundred files done by several workers.
#include "vantrex/post_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/vantrex/gencols_fixture.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gen.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

using cols_fixture::kHeader;
using cols_fixture::kNamedLikeTheModule;
using cols_fixture::kUntagged;
using cols_fixture::plainModel;
using cols_fixture::timeModel;
using vantrex_test::readText;
using vantrex_test::writeText;
namespace fs = std::filesystem;

constexpr int kWorkers = 8;

// A model whose first import block holds the generator's own packages, and whose later block
// keeps them.
std::string markedModel(const std::string& name) {
  return std::string(kHeader) + "package dbmodel\n\nimport (\n\t\"time\"\n\t\"tabulen/field\"\n" +
         "\t\"gorm.io/plugin/dbresolver\"\n)\n\nimport (\n\t\"tabulen\"\n)\n\n" + "type " + name +
         " struct {\n\tAt time.Time `gorm:\"column:at;type:datetime\"`\n" +
         "\tF field.Expr `gorm:\"column:f\"`\n}\n\nvar _ = tabulen.DO{}\nvar _ = dbresolver.X\n";
}

// The model texts of a directory, picked by the file's number so that every kind appears many
// times and next to every other.
std::string modelText(int i) {
  const std::string name = "M" + std::to_string(i);
  switch (i % 9) {
    case 0:
      return timeModel();
    case 1:
      return plainModel(name);
    case 2:
      return kUntagged;
    case 3:
      return "package dbmodel\n\ntype " + name + " struct {\n";  // does not parse
    case 4:
      return plainModel(name) + "\nvar " + name + "Cols = struct{}{} // vantrex.Field{}\n";
    case 5:
      return plainModel(name, "dbmodel", "import \"vantrex\"\n\n");
    case 6:  // carriage returns, no final line feed
      return "package dbmodel\r\n\r\nimport (\r\n\t\"tabulen\"\r\n)\r\n\r\ntype " + name +
             " struct {\r\n\tA int `gorm:\"column:a\"`\r\n}";
    case 7:
      return markedModel(name);
    default:
      return kNamedLikeTheModule;
  }
}

// What a directory holds: every entry's name with its kind, mode and bytes.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path p = entry.path();
    const fs::file_status st = fs::symlink_status(p);
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link " + fs::read_symlink(p).string();
    } else if (fs::is_directory(st)) {
      what = "dir " + std::to_string(vantrex_test::modeOf(p));
    } else {
      what = "file " + std::to_string(vantrex_test::modeOf(p)) + "\n" + readText(p);
    }
    entries[p.filename()] = std::move(what);
  }
  return entries;
}

// Standard output and standard error of fn, each on its own and the two as one stream (fn
// runs twice, setup before each run), so that both the lines and their interleaving count.
struct Streams {
  std::string out;
  std::string err;
  std::string merged;
};

Streams streamsOf(const std::function<void()>& setup, const std::function<void()>& fn) {
  Streams s;
  setup();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fn();
  s.out = testing::internal::GetCapturedStdout();
  s.err = testing::internal::GetCapturedStderr();

  setup();
  std::fflush(stdout);
  std::fflush(stderr);
  char path[] = "/tmp/vx_post_streams_XXXXXX";
  const int fd = ::mkstemp(path);
  const int saved_out = ::dup(1);
  const int saved_err = ::dup(2);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  fn();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  ::close(fd);
  s.merged = readText(path);
  ::unlink(path);
  return s;
}

// "ok", or which step failed and its text.
std::string outcomeOf(const PostStatus& status) {
  if (!status.cleanup) return "cleanup: " + status.cleanup.error().message();
  if (!status.cols) return "cols: " + status.cols.error().message();
  return "ok";
}

class PostProcessTest : public vantrex_test::ScratchDirTest {
 protected:
  fs::path out() const { return root_ / "app/model/dbmodel"; }

  using Fresh = std::vector<std::pair<std::string, std::string>>;  // ".gen.go" name, text

  // The files the generator writes: ps_000.gen.go and on, plus more.
  static Fresh freshFiles(int files, const Fresh& more = {}) {
    Fresh fresh;
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "ps_%03d.gen.go", i);
      fresh.emplace_back(name, modelText(i));
    }
    fresh.insert(fresh.end(), more.begin(), more.end());
    return fresh;
  }

  void emptyModule() {
    fs::remove_all(out());
    fs::create_directories(out());
    writeText(root_ / "go.mod", "module vantrex\n\ngo 1.22\n");
  }

  // Fills the output directory afresh, as the generator leaves it, plus what extra adds.
  void build(int files, const std::function<void(const fs::path&)>& extra, const Fresh& more = {}) {
    emptyModule();
    for (const auto& [name, text] : freshFiles(files, more)) writeText(out() / name, text);
    if (extra) extra(out());
  }

  // What extra adds is there first; then the generator's writes go through a sink, which
  // writes what it takes, and the rest as the generator would (a directory in the way stays,
  // as extra's does in build).
  void buildThroughSink(const GenConfig& cfg, int files,
                        const std::function<void(const fs::path&)>& extra, const Fresh& more) {
    emptyModule();
    if (extra) extra(out());
    sink_layout_ = vantrex_test::LayoutOf(cfg, tables_);
    sink_.emplace(cfg, sink_layout_);
    const Fresh fresh = freshFiles(files, more);
    std::vector<std::string> paths;
    for (const auto& [name, text] : fresh) paths.push_back((out() / name).string());
    sink_->Plan(paths);
    for (const auto& [name, text] : fresh) {
      if (sink_->WriteFinal((out() / name).string(), text) || fs::is_directory(out() / name)) {
        continue;
      }
      writeText(out() / name, text);
    }
  }

  // The two steps one after the other, as the run made them before.
  PostStatus oneByOne(const GenConfig& cfg) const {
    const RunLayout layout = vantrex_test::LayoutOf(cfg, tables_);
    if (auto s = cleanupGeneratedFiles(layout); !s) return {s, {}};
    return {{}, generateCols(cfg, layout)};
  }

  struct Result {
    std::string outcome;
    Streams streams;
    std::map<std::string, std::string> files;
  };

  Result runWith(const std::function<PostStatus()>& pass, const std::function<void()>& setup) {
    Result r;
    r.streams = streamsOf(setup, [&] { r.outcome = outcomeOf(pass()); });
    r.files = snapshot(out());
    return r;
  }

  // Runs both ways over the same directory and expects the same everything. With through_sink,
  // the pass gets the files the way a run hands them over; sink_ then holds what was taken.
  Result expectSame(const GenConfig& cfg, int files,
                    const std::function<void(const fs::path&)>& extra = {}, const Fresh& more = {},
                    bool through_sink = false) {
    const Result want = runWith([&] { return oneByOne(cfg); }, [&] { build(files, extra, more); });
    const Result got =
        through_sink
            ? runWith([&] { return PostProcessGenerated(cfg, sink_layout_, &*sink_, kWorkers); },
                      [&] { buildThroughSink(cfg, files, extra, more); })
            : runWith(
                  [&] {
                    return PostProcessGenerated(cfg, vantrex_test::LayoutOf(cfg, tables_), nullptr,
                                                kWorkers);
                  },
                  [&] { build(files, extra, more); });
    EXPECT_EQ(got.outcome, want.outcome);
    EXPECT_EQ(got.streams.out, want.streams.out);
    EXPECT_EQ(got.streams.err, want.streams.err);
    EXPECT_EQ(got.streams.merged, want.streams.merged);
    if (want.outcome == "ok") {
      EXPECT_EQ(got.files.size(), want.files.size());
      for (const auto& [name, what] : want.files) {
        auto it = got.files.find(name);
        if (it == got.files.end()) {
          ADD_FAILURE() << name << " is missing";
        } else {
          EXPECT_EQ(it->second, what) << name;
        }
      }
    }
    return got;
  }

  // The tables the run generated, for the layout of each pass.
  std::vector<std::string> tables_;
  RunLayout sink_layout_;
  std::optional<FinalWrites> sink_;
};

// Leftovers, fresh files the rename pattern leaves (one of them visited by the descriptor
// step under its ".gen.go" name), a model already there with a mode of its own, links to a
// renamed model and to nothing, a directory and a file that are no models.
void addNeighbours(const fs::path& dir) {
  for (const char* leftover : {"gen.go", "do.go", "_gen.go"}) writeText(dir / leftover, "x");
  writeText(dir / "foo.gen.go", plainModel("Foo"));
  writeText(dir / "zed.gen.go", "package dbmodel\n\nfunc {\n");
  writeText(dir / "ps_zz.go", plainModel("Zz"));
  writeText(dir / "ps_004.go", "old");
  fs::permissions(dir / "ps_004.go", fs::perms(0600));
  fs::create_symlink("ps_001.go", dir / "ps_link.go");
  fs::create_symlink("ps_missing.go", dir / "ps_dangling.go");
  fs::create_directories(dir / "ps_dir.go");
  writeText(dir / "notes.txt", "n");
}

TEST_F(PostProcessTest, ManyFilesComeOutAsOneByOne) {
  const struct {
    const char* what;
    GenConfig cfg;
  } cases[] = {
      // "gen" at the end of the alternation: the descriptor step visits foo.gen.go too.
      {"filter", GenConfig{"./app/model/dbmodel", "dbmodel", "ps_.*|gen", {}}},
      {"selected",
       GenConfig{"app/model/dbmodel", "dbmodel", "", {"ps_001", "ps_0.0", "ps_17.", "ps_zz"}}},
      {"everything", GenConfig{"./app/model/dbmodel", "dbmodel", ".*", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result got = expectSame(c.cfg, 240, addNeighbours);
    EXPECT_EQ(got.outcome, "ok");
    // The comparison means something: the pass did extend, warn and rename.
    EXPECT_NE(got.streams.out.find("Cols: "), std::string::npos);
    EXPECT_NE(got.streams.err.find("warning: skipping cols for "), std::string::npos);
    EXPECT_NE(got.streams.out.find("Removed: " + (out() / "do.go").string() + "\n"),
              std::string::npos);
  }
}

TEST_F(PostProcessTest, FilesOfAWholeRunAreExtendedAndRenamed) {
  const GenConfig cfg{"./app/model/dbmodel", "dbmodel", "ps_.*", {}};
  const Result got = expectSame(cfg, 200, {});
  ASSERT_EQ(got.outcome, "ok");
  EXPECT_EQ(got.files.size(), 200u);
  EXPECT_EQ(got.files.count("ps_000.gen.go"), 0u);
  const std::string first = got.files.at("ps_000.go");
  EXPECT_NE(first.find(cols_fixture::kTimeBlockImport), std::string::npos);
  EXPECT_NE(first.find(cols_fixture::kTimeBlock), std::string::npos);
  EXPECT_EQ(got.files.at("ps_007.go").find("\"tabulen/field\""), std::string::npos);
  EXPECT_NE(got.files.at("ps_007.go").find("\t\"tabulen\"\n"), std::string::npos);
}

// A rename that writes the name another rename reads: the order of the two matters.
TEST_F(PostProcessTest, RenamesThatFeedEachOtherKeepTheirOrder) {
  const GenConfig cfg{"./app/model/dbmodel", "dbmodel", ".*", {}};
  const Result got = expectSame(cfg, 20, [](const fs::path& dir) {
    writeText(dir / "x.gen.gen.go", plainModel("Outer"));
    writeText(dir / "x.gen.go", plainModel("Inner"));
  });
  EXPECT_EQ(got.outcome, "ok");
  EXPECT_EQ(got.files.count("x.go"), 1u);
}

TEST_F(PostProcessTest, FirstErrorIsTheOneByOneOrdersFirst) {
  const auto dirAt = [](std::vector<std::string> names) {
    return [names](const fs::path& dir) {
      for (const auto& name : names) {
        fs::remove(dir / name);
        fs::create_directories(dir / name);
      }
    };
  };
  const std::string d = out().string() + "/";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> extra;
    std::string want;
  } cases[] = {
      {"two unreadable sources", dirAt({"ps_050.gen.go", "ps_150.gen.go"}),
       "cleanup: read " + d + "ps_050.gen.go: is a directory"},
      {"an unwritable target after an unreadable source", dirAt({"ps_120.go", "ps_040.gen.go"}),
       "cleanup: read " + d + "ps_040.gen.go: is a directory"},
      {"an unreadable source after an unwritable target", dirAt({"ps_020.go", "ps_190.gen.go"}),
       "cleanup: open " + d + "ps_020.go: is a directory"},
      {"the last file", dirAt({"ps_199.go"}), "cleanup: open " + d + "ps_199.go: is a directory"},
      {"a module file without a module and a late rename failure",
       [&](const fs::path& dir) {
         writeText(root_ / "go.mod", "go 1.22\n");
         dirAt({"ps_190.gen.go"})(dir);
       },
       "cleanup: read " + d + "ps_190.gen.go: is a directory"},
      {"a module file without a module",
       [&](const fs::path&) { writeText(root_ / "go.mod", "go 1.22\n"); },
       "cols: module directive not found in " + (root_ / "go.mod").string()},
      {"a leftover that is a full directory",
       [](const fs::path& dir) {
         writeText(dir / "do.go/x", "x");
         fs::remove(dir / "ps_010.gen.go");
         fs::create_directories(dir / "ps_010.gen.go");
       },
       ""},
  };
  const GenConfig cfg{"./app/model/dbmodel", "dbmodel", "ps_.*", {}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result got = expectSame(cfg, 200, c.extra);
    if (!c.want.empty()) {
      EXPECT_EQ(got.outcome, c.want);
    } else {
      EXPECT_EQ(got.outcome.rfind("cleanup: failed to remove " + d + "do.go: ", 0), 0u)
          << got.outcome;
    }
  }
}

// "(" breaks the rename pattern; ")(" leaves it whole ("^()()\\.gen\\.go$") and breaks only the
// descriptor step's, which is reported after the renames.
TEST_F(PostProcessTest, PatternFailuresComeFromTheirStep) {
  const struct {
    const char* filter;
    std::string want;
  } cases[] = {
      {"(", "cleanup: error parsing regexp: missing closing ): "},
      {")(", "cols: invalid table filter regex \")(\": error parsing regexp: unexpected ): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const Result got = expectSame(GenConfig{"./app/model/dbmodel", "dbmodel", c.filter, {}}, 30);
    EXPECT_EQ(got.outcome.rfind(c.want, 0), 0u) << got.outcome;
  }
}

// The generator's files handed over to the sink come out as those it writes itself; the sink
// leaves every file whose place in the one-by-one order could tell.
TEST_F(PostProcessTest, FilesHandedOverComeOutAsOneByOne) {
  const GenConfig all{"./app/model/dbmodel", "dbmodel", ".*", {}};
  const GenConfig filtered{"./app/model/dbmodel", "dbmodel", "ps_.*|gen", {}};
  const GenConfig selected{"app/model/dbmodel", "dbmodel", "", {"ps_001", "ps_0.0", "ps_zz"}};
  const Fresh feeding = {{"x.gen.gen.go", plainModel("Outer")}, {"x.gen.go", plainModel("Inner")}};
  const Fresh leftover = {{"do.gen.go", plainModel("Do")}};
  const auto dirs = [](const fs::path& dir) {
    for (const char* name : {"ps_040.gen.go", "ps_120.go"}) {
      fs::remove(dir / name);
      fs::create_directories(dir / name);
    }
  };
  const struct {
    const char* what;
    GenConfig cfg;
    std::function<void(const fs::path&)> extra;
    Fresh more;
    std::size_t left;  // fresh files the sink does not take
    std::string outcome;
  } cases[] = {
      {"every file", all, {}, {}, 0, "ok"},
      {"neighbours", filtered, addNeighbours, {}, 1, "ok"},  // ps_004.go is there
      {"selected tables", selected, {}, {}, 180 - 11, "ok"},
      {"a leftover's name", all, {}, leftover, 1, "ok"},
      {"renames that feed each other", all, {}, feeding, 180 + 2, "ok"},
      {"directories in the way",
       all,
       dirs,
       {},
       2,
       "cleanup: read " + out().string() + "/ps_040.gen.go: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result got = expectSame(c.cfg, 180, c.extra, c.more, true);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(sink_->Taken().size(), 180 + c.more.size() - c.left);
  }
}

// The files of the generated tables are found by the generator's file names, which the patterns
// miss: an upper-case table chosen by its exact name, and names kept in every build.
TEST_F(PostProcessTest, GeneratedTablesAreFoundByTheirFileNames) {
  GenConfig filtered{"./app/model/dbmodel", "dbmodel", "Monitors|job_test|_migrations", {}};
  GenConfig selected{"app/model/dbmodel", "dbmodel", "", {"Monitors", "job_test", "_migrations"}};
  const Fresh more = {{"monitors.gen.go", plainModel("Monitor")},
                      {"job_test_model.gen.go", plainModel("JobTest")},
                      {"model_migrations.gen.go", plainModel("Migration")}};
  for (GenConfig* cfg : {&filtered, &selected}) {
    SCOPED_TRACE(cfg->TableFilter);
    tables_ = {"Monitors", "job_test", "_migrations"};
    for (const bool through_sink : {false, true}) {
      SCOPED_TRACE(through_sink ? "through the sink" : "after the generator");
      const Result got = expectSame(*cfg, 10, {}, more, through_sink);
      ASSERT_EQ(got.outcome, "ok");
      for (const char* name : {"monitors.go", "job_test_model.go", "model_migrations.go"}) {
        ASSERT_EQ(got.files.count(name), 1u) << name;
        EXPECT_NE(got.files.at(name).find("Cols = struct {"), std::string::npos) << name;
        EXPECT_NE(got.streams.out.find(std::string("Cols: ") + name + "\n"), std::string::npos);
      }
      EXPECT_EQ(got.files.count("monitors.gen.go"), 0u);
      if (through_sink) EXPECT_EQ(sink_->Taken().size(), 3u);
    }
  }
}

// A model directory of its own: the pass renames nothing there, so the sink takes nothing.
TEST_F(PostProcessTest, SinkTakesNothingOfAnotherDirectory) {
  emptyModule();
  const GenConfig cfg{"./app/model/dbmodel", "models", ".*", {}};
  const RunLayout layout = vantrex_test::LayoutOf(cfg);
  FinalWrites sink(cfg, layout);
  const fs::path other = root_ / "app/model/models";
  fs::create_directories(other);
  sink.Plan({(other / "a.gen.go").string()});
  EXPECT_FALSE(sink.WriteFinal((other / "a.gen.go").string(), plainModel("A")));
  EXPECT_TRUE(sink.Taken().empty());
  EXPECT_FALSE(fs::exists(other / "a.go"));
}

// The run wraps the pass's failures in the contexts of the two steps and uses it in their
// place.
class NoTables : public database::migratorWithGetTables {
 public:
  base::Result<std::vector<std::string>> GetTables(database::CallSite) override {
    return std::vector<std::string>{};
  }
};

class NoModels : public ModelGenerator {
 public:
  base::Status GenerateModel(const std::string&, database::CallSite) override { return {}; }
  base::Status Execute(database::CallSite) override { return {}; }
};

TEST(PostProcessRun, FailuresCarryTheirStepsContext) {
  const struct {
    PostStatus status;
    std::string want;
  } cases[] = {
      {{base::Fail("read x: is a directory"), {}},
       "failed to cleanup generated files: read x: is a directory"},
      {{{}, base::Fail("go.mod not found from /x")},
       "failed to generate column descriptors: go.mod not found from /x"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    RunSteps steps;
    steps.cleanOutputDir = [](const RunLayout&) -> base::Status { return {}; };
    steps.newGenerator = [](const tabulen::Config&) -> std::unique_ptr<ModelGenerator> {
      return std::make_unique<NoModels>();
    };
    steps.postProcess = [&](const GenConfig&, const RunLayout&, const FinalWrites*) {
      calls.push_back("post");
      return c.status;
    };
    NoTables tables;
    GormGen job(&tables, MergeConfig(GenConfig{}), steps);
    testing::internal::CaptureStdout();
    const base::Status s = job.GenModels();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s ? std::string() : s.error().message(), c.want);
    EXPECT_EQ(calls, std::vector<std::string>{"post"});
  }
}

}  // namespace
}  // namespace vantrex
