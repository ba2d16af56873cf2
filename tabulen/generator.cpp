// The generator of one run: registration from the catalogue, with each model's file work
// started on the worker pool right away, then the parallel writing of the model files. See
// generator.hpp.
#include "tabulen/generator.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"
#include "base/unicode.hpp"
#include "base/worker_pool.hpp"
#include "records/session_logger.hpp"
#include "tabulen/associations.hpp"
#include "tabulen/enum_types.hpp"
#include "tabulen/format.hpp"
#include "tabulen/render.hpp"

namespace tabulen {

// One model's file up to the bytes to write: rendered, imports fixed, formatted. Its job runs
// on the pool while registration goes on; the failure's diagnostic is kept, not printed, until
// Execute comes to the file.
struct PreparedFile {
  ModelMeta meta;                    // own copy: the registry's entry may be replaced meanwhile
  std::string path;                  // where the file goes, as the parser's messages name it
  std::atomic<bool> dropped{false};  // replaced in the registry: nobody wants the bytes
  // The run's one toolchain query, which every file of the run shares.
  std::shared_ptr<golang::GoEnvOnce> go_env;
  std::function<void()> probe;  // see Generator::SetFileWorkProbe

  std::mutex mu;
  std::condition_variable finished;
  bool done = false;
  base::Result<std::string> bytes;
  std::string diagnostic;  // the "Format fail:" lines of a failure

  void Produce() {
    if (!dropped) {
      if (probe) probe();
      const std::string raw = RenderModel(meta);
      bytes = FormatModel(path, raw, meta, &diagnostic, go_env.get());
      // From here on only the names are read, for the progress line.
      meta.Fields.clear();
      meta.Fields.shrink_to_fit();
    }
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    finished.notify_all();
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    finished.wait(lock, [this] { return done; });
  }
};

namespace {

void progress(const std::string& message) {
  base::WriteStderr(base::LocalTimestamp() + " " + message + "\n");
}

// A file name that leaves the model directory, or can't be a file name at all.
bool unsafeFileName(const std::string& name) {
  return name.empty() || name.find('/') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

}  // namespace

int WorkerLimit() { return base::AvailableProcessors(); }

base::Status FileSink::MakeModelDir(const std::string& dir) { return base::MakeDirAll(dir, 0777); }

base::Status FileSink::Write(const std::string& path, const std::string& bytes) {
  return base::WriteFileAtomic(path, bytes, 0640);
}

std::string ModelPackageName(const std::string& model_pkg_path) {
  if (base::TrimSpace(model_pkg_path).empty()) return "model";
  return base::BaseName(model_pkg_path);
}

base::Status Config::Revise() {
  if (base::TrimSpace(ModelPkgPath).empty()) ModelPkgPath = "model";
  auto abs = base::AbsPath(OutPath);
  if (!abs) return base::Wrap("outpath is invalid", abs.error());
  OutPath = std::move(*abs);
  return {};
}

Generator::Generator(Config revised) : config_(std::move(revised)), workers_(WorkerLimit()) {}

Generator::~Generator() = default;

base::Result<std::unique_ptr<Generator>> NewGenerator(Config config) {
  if (auto revised = config.Revise(); !revised) {
    return base::Fail("create generator fail: " + revised.error().message(),
                      base::ErrorKind::kFatalStop);
  }
  return std::make_unique<Generator>(std::move(config));
}

void Generator::UseDB(TableSource* source) {
  if (source != nullptr) source_ = source;
}

void Generator::ReadAhead(const std::vector<std::string>& tables) {
  if (source_ == nullptr) return;
  std::vector<std::string> readable;
  for (const auto& table : tables) {
    if (!CheckedStructName(table)) break;
    readable.push_back(table);
  }
  source_->ReadAhead(readable);
}

std::string Generator::PackageName() const { return ModelPackageName(config_.ModelPkgPath); }

base::Result<std::string> ModelDirOf(const Config& revised) {
  if (!revised.ModelDir.empty()) return revised.ModelDir;
  if (revised.ModelPkgPath.find('/') == std::string::npos) {
    return base::JoinPath(base::DirName(revised.OutPath), revised.ModelPkgPath);
  }
  auto abs = base::AbsPath(revised.ModelPkgPath);
  if (!abs) return base::Wrap("cannot parse model pkg path", abs.error());
  return abs;
}

base::Error Generator::fatal(const std::string& line, const std::string& stop) {
  if (source_ != nullptr) {
    source_->WriteErrorLine(line);
  } else {
    // Without a source the line still reaches the user, in the session's layout, naming no
    // place.
    database::SessionLogger(database::SessionLogger::Level::Error).Error(line);
  }
  return base::Error(stop, base::ErrorKind::kFatalStop);
}

base::WorkerPool& Generator::pool() {
  if (!pool_) pool_ = std::make_unique<base::WorkerPool>(workers_);
  return *pool_;
}

void Generator::Register(ModelMeta meta) {
  meta.Package = PackageName();  // one package for every model of a run
  Entry& slot = registry_[meta.ModelStructName];
  // A model replaced by a later table of the same struct name gets no file.
  if (slot.prepared) slot.prepared->dropped = true;
  slot = Entry{next_seq_++, std::move(meta), nullptr};
  prepare(slot);
}

// The model directory is taken once, at the first registration, and Execute writes into the
// same one. Without a directory then, Execute stops on it; the files' work never starts.
void Generator::prepare(Entry& entry) {
  if (completesModels() && !completed_) return;
  if (!early_dir_checked_) {
    early_dir_checked_ = true;
    if (auto dir = ModelDir()) early_dir_ = std::move(*dir);
  }
  if (!early_dir_ || unsafeFileName(entry.meta.FileName)) return;
  auto prepared = std::make_shared<PreparedFile>();
  prepared->meta = entry.meta;
  prepared->path = *early_dir_ + "/" + entry.meta.FileName + ".gen.go";
  prepared->go_env = go_env_;
  prepared->probe = probe_;
  // The job renders from its own copy; the entry keeps the names, which is all Execute reads
  // of a model whose work has started, so a large run holds each model's fields once.
  entry.meta.Fields.clear();
  entry.meta.Fields.shrink_to_fit();
  entry.prepared = prepared;
  pool().Submit([prepared] { prepared->Produce(); });
}

bool Generator::completesModels() const {
  return config_.Fields.Enums == EnumStyle::Types || config_.Fields.Relations.Any();
}

base::Status Generator::CompleteModels() {
  if (!completesModels() || completed_) return {};
  // Table-name order, so that names and notes don't depend on the catalogue's order.
  std::vector<ModelMeta*> models;
  for (auto& [name, entry] : registry_) models.push_back(&entry.meta);
  std::sort(models.begin(), models.end(),
            [](const ModelMeta* a, const ModelMeta* b) { return a->TableName < b->TableName; });
  for (const ModelMeta* meta : models) {
    for (const std::string& note : meta->Notes) progress(note);
  }
  if (config_.Fields.Relations.Any() && !models.empty()) {
    if (source_ == nullptr) return base::Fail("no database session attached");
    auto keys = source_->ReadForeignKeys();
    if (!keys) return base::Wrap("failed to read foreign keys", keys.error());
    for (const std::string& note : AddAssociations(models, std::move(*keys), config_.Fields)) {
      progress(note);
    }
  }
  if (auto named = NameEnumTypes(models, config_.Fields); !named) return named;
  completed_ = true;
  std::vector<Entry*> entries;
  for (auto& [name, entry] : registry_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  for (Entry* entry : entries) prepare(*entry);
  return {};
}

void Generator::WaitForFileWork() const {
  for (const auto& [name, entry] : registry_) {
    if (entry.prepared) entry.prepared->Wait();
  }
}

base::Result<ModelMeta> Generator::GenerateModel(const std::string& table) {
  // The name is checked before anything is read.
  auto meta = [&]() -> base::Result<ModelMeta> {
    auto name = CheckedStructName(table);
    if (!name) return base::Fail(name.error());
    if (source_ == nullptr) return base::Fail("no database session attached");
    auto catalogue = source_->ReadTable(table);
    if (!catalogue) return base::Fail(catalogue.error());
    return BuildModelMeta(table, std::move(*name), std::move(*catalogue), PackageName(),
                          config_.Fields);
  }();
  if (!meta) {
    return base::Fail(fatal("generate struct from table fail: " + meta.error().message(),
                            "generate struct fail"));
  }
  Register(*meta);
  progress(fmt::format("got {} columns from table <{}>", meta->Fields.size(), table));
  return std::move(*meta);
}

std::vector<Generator::Task> Generator::planTasks() const {
  std::vector<const Entry*> entries;
  for (const auto& [name, entry] : registry_) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const Entry* a, const Entry* b) { return a->seq < b->seq; });
  std::map<std::string, std::string> claimed;  // file name -> table that claimed it first
  std::vector<Task> tasks;
  for (const Entry* entry : entries) {
    Task task{entry, ""};
    auto [it, fresh] = claimed.emplace(entry->meta.FileName, entry->meta.TableName);
    if (!fresh) task.clash = it->second;
    tasks.push_back(std::move(task));
  }
  return tasks;
}

base::Status Generator::writeModel(const Task& task, const std::string& dir) const {
  const ModelMeta& meta = task.entry->meta;
  const std::string path = dir + "/" + meta.FileName + ".gen.go";
  if (unsafeFileName(meta.FileName)) {
    return base::Fail(fmt::format("model file name {} of table <{}> is not a plain file name",
                                  base::GoQuote(meta.FileName), meta.TableName));
  }
  if (!task.clash.empty()) {
    return base::Fail(fmt::format("model file {} of table <{}> is already the file of table <{}>",
                                  path, meta.TableName, task.clash));
  }
  std::string bytes;
  PreparedFile* prepared = task.entry->prepared.get();
  if (prepared != nullptr) {
    prepared->Wait();
    if (!prepared->bytes) {
      // One write for the whole diagnostic, so that those of tasks failing at once never mix.
      base::WriteStdout(prepared->diagnostic);
      return base::Fail(prepared->bytes.error());
    }
    bytes = std::move(*prepared->bytes);
  } else {
    if (probe_) probe_();
    const std::string raw = RenderModel(meta);
    auto formatted = FormatModel(path, raw, meta, go_env_.get());
    if (!formatted) return base::Fail(formatted.error());
    bytes = std::move(*formatted);
  }
  const bool taken = config_.Sink && config_.Sink->WriteFinal(path, bytes);
  if (!taken) {
    auto written =
        config_.Sink ? config_.Sink->Write(path, bytes) : base::WriteFileAtomic(path, bytes, 0640);
    if (!written) return written;
  }
  progress(fmt::format("generate model file(table <{}> -> {{{}.{}}}): {}", meta.TableName,
                       meta.Package, meta.ModelStructName, path));
  return {};
}

// The tasks go to the pool behind every file's early work, which has therefore started by the
// time a task waits for it.
std::optional<std::string> Generator::runTasks(const std::vector<Task>& tasks,
                                               const std::string& dir) {
  std::mutex mu;
  std::optional<std::string> first_failure;
  base::Countdown left(tasks.size());
  for (const Task& task : tasks) {
    pool().Submit([&, task_ptr = &task] {
      auto status = writeModel(*task_ptr, dir);
      if (!status) {
        std::lock_guard<std::mutex> lock(mu);
        if (!first_failure) first_failure = status.error().message();
      }
      left.Done();
    });
  }
  left.Wait();
  return first_failure;
}

base::Status Generator::Execute() {
  if (auto completed = CompleteModels(); !completed) {
    return base::Fail(fatal("generate model struct fail: " + completed.error().message(),
                            "generate model struct fail"));
  }
  progress("Start generating code.");
  if (!registry_.empty()) {
    auto dir = early_dir_ ? base::Result<std::string>(*early_dir_) : ModelDir();
    if (!dir) {
      return base::Fail(fatal("generate model struct fail: " + dir.error().message(),
                              "generate model struct fail"));
    }
    if (auto made = config_.Sink ? config_.Sink->MakeModelDir(*dir) : base::MakeDirAll(*dir, 0777);
        !made) {
      return base::Fail(
          fatal(fmt::format("generate model struct fail: create model pkg path({}/) fail: {}", *dir,
                            made.error().message()),
                "generate model struct fail"));
    }
    const std::vector<Task> tasks = planTasks();
    if (config_.Sink) {
      std::vector<std::string> paths;
      for (const Task& task : tasks)
        paths.push_back(*dir + "/" + task.entry->meta.FileName + ".gen.go");
      config_.Sink->Plan(paths);
    }
    const auto failure = runTasks(tasks, *dir);
    if (failure) {
      return base::Fail(
          fatal("generate model struct fail: " + *failure, "generate model struct fail"));
    }
  }
  progress("Generate code done.");
  return {};
}

}  // namespace tabulen
