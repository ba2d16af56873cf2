// One pass over the fresh files. One after the other, the cleanup reads and writes each file,
// and the descriptor step lists the directory again and reads and writes it once more; here
// the listing the descriptor step would take is worked out from the cleanup's plan, each fresh
// file goes from its ".gen.go" text to its final ".go" text in memory, and the files are done
// side by side. Their lines and the first failure are then reported in the one-by-one order.
#include "vantrex/post_process.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/worker_pool.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

// A fresh file the cleanup renames, and what the descriptor step does to its ".go" text when
// the step visits it.
struct FreshFile {
  std::string source;
  std::string target;
  bool visited = false;
  bool early = false;  // written in its final form already, by FinalWrites
  base::Status renamed;
  ColsEdit edit;
};

// A file the descriptor step visits that the cleanup leaves alone: a fresh file outside the
// rename pattern, or one that was there before.
struct OtherFile {
  std::string name;
  std::string text;
  ColsEdit edit;
};

// One file in the order the descriptor step visits them: an index into the fresh or the other
// files.
struct Visit {
  bool fresh;
  std::size_t index;
};

// Read, filter, extend, write once, drop the source: the cleanup's steps for the file, with
// the descriptor step's change made before the write instead of by a second one. A failed
// write is the cleanup's failure, which comes first in the one-by-one order.
void finishFresh(const std::string& dir, const ColsStep* step, FreshFile& file) {
  const std::string source = dir + "/" + file.source;
  auto content = base::ReadFile(source);
  if (!content) {
    file.renamed = base::Fail(content.error());
    return;
  }
  std::string text = cleanModelContent(*content);
  content->clear();
  if (file.visited) file.edit = extendModelText(*step, file.target, text);
  if (auto written =
          base::WriteFileAtomic(dir + "/" + file.target, text, 0644, base::Writeback::kStartNow);
      !written) {
    file.renamed = written;
    return;
  }
  file.renamed = base::RemovePath(source);
}

// The descriptor step's reading of a file the cleanup did not write; its write waits for the
// report, which makes it only when every earlier step has succeeded.
void readOther(const std::string& dir, const ColsStep& step, OtherFile& file) {
  auto content = base::ReadFile(dir + "/" + file.name);
  if (!content) {
    file.edit.warning = colsWarning(file.name, content.error().message());
    return;
  }
  file.text = std::move(*content);
  file.edit = extendModelText(step, file.name, file.text);
}

// Consecutive standard-output lines go out in one write; a standard-error line flushes them
// first, so the two streams keep their order.
class LineOut {
 public:
  ~LineOut() { Flush(); }
  void Out(const std::string& line) { pending_ += line; }
  void Err(const std::string& line) {
    Flush();
    base::WriteStderr(line);
  }
  void Flush() {
    if (pending_.empty()) return;
    base::WriteStdout(pending_);
    pending_.clear();
  }

 private:
  std::string pending_;
};

// Runs work on every item on the pool and waits for all of them.
template <typename Item, typename Work>
void runAll(base::WorkerPool& pool, std::vector<Item>& items, const Work& work) {
  base::Countdown left(items.size());
  for (Item& item : items) {
    pool.Submit([&, item_ptr = &item] {
      work(*item_ptr);
      left.Done();
    });
  }
  left.Wait();
}

// For a plan in which a rename writes a file that another rename reads ("x.gen.gen.go" becomes
// "x.gen.go"), the files depend on each other's order: the steps run one by one, as they are.
// FinalWrites takes no file from such a directory.
PostStatus oneByOne(const GenConfig& cfg, const std::string& dir,
                    const std::vector<FreshFile>& fresh) {
  for (const FreshFile& file : fresh) {
    if (auto renamed = renameGenerated(dir, file.source); !renamed) return {renamed, {}};
  }
  return {{}, generateCols(cfg)};
}

bool absent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

// The settings are resolved here, once the output directory is ready, as the pass would
// resolve them: where one fails, no file is taken and the pass reports it in its place.
void FinalWrites::Plan(const std::vector<std::string>& paths) {
  takeable_.clear();
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken_.clear();
  }
  auto dir = workDirOf(cfg_);
  auto pattern = renamePatternFor(cfg_);
  if (!dir || !pattern) return;
  auto step = prepareColsStep(cfg_, *dir);
  auto entries = base::ListDir(*dir);
  if (!step || !entries) return;
  std::set<std::string> sources;
  for (const base::DirEntry& entry : *entries) {
    if (pattern->Match(entry.name)) sources.insert(entry.name);
  }
  std::vector<std::string> planned;
  for (const std::string& path : paths) {
    // A model directory of its own: the pass renames nothing of it.
    if (base::DirName(path) != *dir) return;
    std::string name = base::BaseName(path);
    if (pattern->Match(name)) sources.insert(name);
    planned.push_back(std::move(name));
  }
  for (const std::string& source : sources) {
    if (sources.contains(renamedName(source))) return;
  }
  for (std::string& name : planned) {
    // The pass removes a leftover's name before it renames: such a file is left to it.
    if (pattern->Match(name) && !isLeftoverName(renamedName(name))) {
      takeable_.insert(std::move(name));
    }
  }
  dir_ = std::move(*dir);
  step_ = std::move(*step);
}

bool FinalWrites::WriteFinal(const std::string& path, const std::string& bytes) {
  const std::string name = base::BaseName(path);
  if (!takeable_.contains(name) || base::DirName(path) != dir_) return false;
  FinalFile file{renamedName(name), {}};
  const std::string target = dir_ + "/" + file.target;
  // Whatever is there decides, in the pass, which step fails or what is replaced.
  if (!absent(path) || !absent(target)) return false;
  std::string text = cleanModelContent(bytes);
  if (step_->Visits(base::DirEntry{file.target, false})) {
    file.edit = extendModelText(*step_, file.target, text);
    // The pass does it again and reports the failure where the order puts it.
    if (!file.edit.formatted) return false;
  }
  if (!base::WriteFileAtomic(target, text, 0644, base::Writeback::kStartNow)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  taken_.emplace(name, std::move(file));
  return true;
}

std::map<std::string, FinalFile> FinalWrites::Taken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return taken_;
}

PostStatus postProcessGenerated(const GenConfig& cfg, const FinalWrites* early, int workers) {
  auto dir = workDirOf(cfg);
  if (!dir) return {base::Fail(dir.error()), {}};
  if (auto removed = removeLeftovers(*dir); !removed) return {removed, {}};
  auto entries = base::ListDir(*dir);
  if (!entries) return {base::Fail(entries.error()), {}};
  // The listing as the one-by-one steps find it: a file the generator handed over is still
  // there under its ".gen.go" name, and its ".go" name not yet.
  const std::map<std::string, FinalFile> taken =
      early ? early->Taken() : std::map<std::string, FinalFile>{};
  if (!taken.empty()) {
    std::set<std::string> targets;
    for (const auto& [source, file] : taken) targets.insert(file.target);
    std::erase_if(*entries,
                  [&](const base::DirEntry& entry) { return targets.contains(entry.name); });
    for (const auto& [source, file] : taken) entries->push_back(base::DirEntry{source, false});
    std::sort(entries->begin(), entries->end(),
              [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
  }
  auto pattern = renamePatternFor(cfg);
  if (!pattern) return {base::Fail(pattern.error()), {}};

  std::vector<FreshFile> fresh;
  std::set<std::string> sources;
  for (const base::DirEntry& entry : *entries) {
    if (!pattern->Match(entry.name)) continue;
    FreshFile file{entry.name, renamedName(entry.name)};
    if (auto it = taken.find(entry.name); it != taken.end()) {
      file.early = true;
      file.edit = it->second.edit;
    }
    fresh.push_back(std::move(file));
    sources.insert(entry.name);
  }
  if (taken.empty()) {
    for (const FreshFile& file : fresh) {
      if (sources.contains(file.target)) return oneByOne(cfg, *dir, fresh);
    }
  }

  // The listing the descriptor step takes after the cleanup: the sources gone, the targets
  // there as files. Its settings do not depend on the renames; a failure to resolve them is
  // reported after the cleanup has succeeded.
  std::map<std::string, bool> after;
  for (const base::DirEntry& entry : *entries) after.emplace(entry.name, entry.is_dir);
  std::map<std::string, std::size_t> fresh_by_target;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    after.erase(fresh[i].source);
    fresh_by_target.emplace(fresh[i].target, i);
  }
  for (const FreshFile& file : fresh) after[file.target] = false;

  auto step = early && early->Step() && !taken.empty() ? base::Result<ColsStep>(*early->Step())
                                                       : prepareColsStep(cfg, *dir);
  std::vector<Visit> visits;
  std::vector<OtherFile> others;
  if (step) {
    for (const auto& [name, is_dir] : after) {
      if (!step->Visits(base::DirEntry{name, is_dir})) continue;
      if (auto it = fresh_by_target.find(name); it != fresh_by_target.end()) {
        fresh[it->second].visited = true;
        visits.push_back(Visit{true, it->second});
      } else {
        others.push_back(OtherFile{name});
        visits.push_back(Visit{false, others.size() - 1});
      }
    }
  }

  // The other files are read once every rename is done, as the descriptor step reads them
  // after the cleanup: one of them may lead to a renamed file through a link.
  base::WorkerPool pool(workers > 0 ? workers : base::AvailableProcessors());
  const ColsStep* cols = step ? &*step : nullptr;
  // Those the generator handed over are done; where it took them all, no thread starts.
  std::vector<FreshFile*> pending;
  for (FreshFile& file : fresh) {
    if (!file.early) pending.push_back(&file);
  }
  runAll(pool, pending, [&](FreshFile* file) { finishFresh(*dir, cols, *file); });
  for (const FreshFile& file : fresh) {
    if (!file.renamed) return {file.renamed, {}};
  }
  runAll(pool, others, [&](OtherFile& file) { readOther(*dir, *cols, file); });
  if (!step) return {{}, base::Fail(step.error())};
  LineOut lines;
  for (const Visit& visit : visits) {
    if (visit.fresh) {
      const FreshFile& file = fresh[visit.index];
      if (!file.edit.warning.empty()) lines.Err(file.edit.warning);
      if (!file.edit.formatted) return {{}, file.edit.formatted};
      if (file.edit.extended) lines.Out("Cols: " + file.target + "\n");
      continue;
    }
    OtherFile& file = others[visit.index];
    if (!file.edit.warning.empty()) lines.Err(file.edit.warning);
    if (!file.edit.extended) continue;
    if (!file.edit.formatted) return {{}, file.edit.formatted};
    if (auto written = base::WriteFileAtomic(*dir + "/" + file.name, file.text, 0644); !written) {
      return {{}, written};
    }
    lines.Out("Cols: " + file.name + "\n");
  }
  return {};
}

}  // namespace vantrex
