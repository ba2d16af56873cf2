// The model generator of one run: builds a ModelMeta per selected table from the catalogue,
// then renders, fixes imports, formats and writes one file per model, several at a time. The
// per-file work up to the bytes starts on the worker pool as soon as a model is registered;
// Execute writes the files and prints its lines, and any failure's diagnostic, in its own
// phase, so that what a run prints doesn't depend on how far that work had got.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "golang/gofmt.hpp"
#include "tabulen/model_field.hpp"
#include "tabulen/model_meta.hpp"
#include "tabulen/table_source.hpp"

namespace base {
class WorkerPool;
}  // namespace base

namespace tabulen {

struct PreparedFile;

// Takes the writing of model files over from Execute, for a caller that gives the files their
// last form itself: each file then goes to the disk once, as it ends up, instead of being
// written here and rewritten after the run. Plan comes first, on Execute's thread; WriteFinal
// then for each file on the pool, several at once.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // The paths of every file Execute is about to write, before the first write.
  virtual void Plan(const std::vector<std::string>& paths) = 0;
  // Writes what becomes of bytes bound for path. False when it wrote nothing: Execute then
  // writes bytes to path itself, through Write.
  virtual bool WriteFinal(const std::string& path, const std::string& bytes) = 0;
  // Makes the model directory with its parents, before Plan (by default as os.MkdirAll does,
  // mode 0777 before the umask), and writes a file WriteFinal did not take (by default
  // atomically, mode 0640 for a new file); a caller that holds its directories open overrides
  // both.
  virtual base::Status MakeModelDir(const std::string& dir);
  virtual base::Status Write(const std::string& path, const std::string& bytes);
};

struct Config {
  std::string OutPath;
  std::string ModelPkgPath;
  // The directory the files go to, absolute, when the caller has worked it out already;
  // otherwise it is derived from OutPath and ModelPkgPath.
  std::string ModelDir;
  // The mapping's types and styles, from the project file.
  FieldOptions Fields;
  // Where Execute's writes go first, when set.
  std::shared_ptr<FileSink> Sink;

  // Revises the settings in place; fails when the working directory can't be determined.
  base::Status Revise();
};

// The directory the files of revised settings go to, absolute and clean; fails when the
// working directory is needed and can't be determined.
base::Result<std::string> ModelDirOf(const Config& revised);

// The package name of the model files: the last element of the model package path, or "model"
// for a blank path.
std::string ModelPackageName(const std::string& model_pkg_path);

// The tasks that run at once: base::AvailableProcessors().
int WorkerLimit();

// Every failure of the generator is a fatal stop: an error of kind kFatalStop whose text is the
// stop's own ("generate struct fail"), returned after the generator has written its error line.
class Generator {
 public:
  // Takes settings that NewGenerator has revised.
  explicit Generator(Config revised);
  // Work started for the registered models and not needed any more is dropped or waited for.
  ~Generator();

  // Attaches where the tables are read and the error lines go; a null source leaves the attached
  // one unchanged. The source outlives the generator.
  void UseDB(TableSource* source);
  // The tables GenerateModel will be called for, in that order, for the source to read ahead.
  // The list stops before the first table whose struct name fails the check, since that one
  // ends the run and the tables after it are never read.
  void ReadAhead(const std::vector<std::string>& tables);
  // Fails with the fatal stop "generate struct fail" after the source's error line.
  base::Result<ModelMeta> GenerateModel(const std::string& table);
  // Completes the registered models with what needs every model of the run, once the last one
  // is registered: the associations from the foreign keys (whose notes it prints) and the names
  // of the enum types. Their files' work starts only then. Does nothing without those options.
  // Fails, without an error line, when the foreign keys can't be read or a name can't be found.
  base::Status CompleteModels();
  // Fails with the fatal stop "generate model struct fail" after the source's error line;
  // completes the models first when CompleteModels has not run.
  base::Status Execute();

  const Config& config() const { return config_; }
  // ModelPackageName of the model package path.
  std::string PackageName() const;
  // ModelDirOf the settings.
  base::Result<std::string> ModelDir() const { return ModelDirOf(config_); }

  // Registers a model as GenerateModel does (replacing one of the same struct name, with the
  // run's package name, and starting its file's work), without reading the catalogue; for
  // tests and benchmarks.
  void Register(ModelMeta meta);
  // Caps the tasks that run at once below WorkerLimit(), before the first registration; for
  // tests and benchmarks.
  void SetWorkerLimit(int limit) { workers_ = limit < 1 ? 1 : limit; }
  // Calls probe, from the task's thread, as each file's work begins (a replaced model's work
  // that is dropped never begins); before the first registration. For tests that hold the
  // tasks or count them.
  void SetFileWorkProbe(std::function<void()> probe) { probe_ = std::move(probe); }
  // Waits until the file work started for the registered models has finished (succeeded or
  // failed, its diagnostic kept for Execute); for tests.
  void WaitForFileWork() const;

 private:
  struct Entry {
    std::uint64_t seq = 0;  // registration order, which decides who loses a file-name clash
    ModelMeta meta;
    // The file's work started at registration; null when it could not start early (no model
    // directory, or a file name that is refused anyway). While it is set, meta holds no fields.
    std::shared_ptr<PreparedFile> prepared;
  };

  // One file to produce. clash names the earlier table when another model of the run
  // already claims the same file, which makes this one fail without writing.
  struct Task {
    const Entry* entry = nullptr;
    std::string clash;
  };

  // Writes the error line and returns the fatal stop.
  base::Error fatal(const std::string& line, const std::string& stop);
  base::WorkerPool& pool();
  void prepare(Entry& entry);
  // Whether the models wait for CompleteModels before their files' work starts.
  bool completesModels() const;
  std::vector<Task> planTasks() const;
  // Runs the tasks, at most workers_ at once; the failure recorded first, if any.
  std::optional<std::string> runTasks(const std::vector<Task>& tasks, const std::string& dir);
  base::Status writeModel(const Task& task, const std::string& dir) const;

  Config config_;
  TableSource* source_ = nullptr;
  std::map<std::string, Entry> registry_;
  std::uint64_t next_seq_ = 0;
  int workers_;
  // The model directory, as the first registration found it; the files go there.
  std::optional<std::string> early_dir_;
  bool early_dir_checked_ = false;
  // `go env`, asked once for all the files of the run.
  std::shared_ptr<golang::GoEnvOnce> go_env_ = std::make_shared<golang::GoEnvOnce>();
  std::function<void()> probe_;
  bool completed_ = false;
  std::unique_ptr<base::WorkerPool> pool_;  // last: stopped before the registry goes
};

// Revises config and makes the generator of one run; fails with the fatal stop "create
// generator fail: " + cause when the settings can't be revised (no error line).
base::Result<std::unique_ptr<Generator>> NewGenerator(Config config);

}  // namespace tabulen
