// One pass over the fresh files. One after the other, the cleanup reads and writes each file,
// and the descriptor step lists the directory again and reads and writes it once more; here
// the listing the descriptor step would take is worked out from the cleanup's plan, each fresh
// file goes from its ".gen.go" text to its final ".go" text in memory, and the files are done
// side by side. Their lines and the first failure are then reported in the one-by-one order.
#include "vantrex/post_process.hpp"

#include <fcntl.h>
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
void finishFresh(const OpenedDirs& opened, const base::Dir& dir, const ColsStep* step,
                 FreshFile& file) {
  auto content = dir.Read(file.source);
  if (!content) {
    file.renamed = base::Fail(content.error());
    return;
  }
  std::string text = cleanModelContent(*content);
  content->clear();
  if (file.visited) file.edit = ExtendModelText(*step, file.target, text);
  if (auto written = opened.WriteFinal(dir, file.target, text, 0644, base::Writeback::kStartNow);
      !written) {
    file.renamed = written;
    return;
  }
  file.renamed = dir.Remove(file.source);
}

// The descriptor step's reading of a file the cleanup did not write; its write waits for the
// report, which makes it only when every earlier step has succeeded.
void readOther(const base::Dir& dir, const ColsStep& step, OtherFile& file) {
  auto content = dir.Read(file.name);
  if (!content) {
    file.edit.warning = ColsWarning(file.name, content.error().message());
    return;
  }
  file.text = std::move(*content);
  file.edit = ExtendModelText(step, file.name, file.text);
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
PostStatus oneByOne(const GenConfig& cfg, const RunLayout& layout, const base::Dir& dir,
                    const std::vector<FreshFile>& fresh) {
  for (const FreshFile& file : fresh) {
    if (auto renamed = RenameGenerated(dir, file.source); !renamed) {
      return {renamed, {}};
    }
  }
  return {{}, generateCols(cfg, layout)};
}

bool absent(const base::Dir& dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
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
  const RunLayout& layout = *layout_;
  const std::string& dir = layout.OutputDir;
  const auto& pattern = layout.Rename;
  if (!pattern) return;
  auto step = PrepareColsStep(cfg_, layout);
  auto out = OutDir(layout);
  if (!step || !out) return;
  auto entries = out->List();
  if (!entries) return;
  std::set<std::string> sources;
  for (const base::DirEntry& entry : *entries) {
    if (pattern->Match(entry.name)) sources.insert(entry.name);
  }
  std::vector<std::string> planned;
  for (const std::string& path : paths) {
    // A model directory of its own: the pass renames nothing of it.
    if (base::DirName(path) != dir) return;
    std::string name = base::BaseName(path);
    if (pattern->Match(name)) sources.insert(name);
    planned.push_back(std::move(name));
  }
  for (const std::string& source : sources) {
    if (sources.contains(RenamedName(source))) return;
  }
  for (std::string& name : planned) {
    // The pass removes a leftover's name before it renames: such a file is left to it.
    if (pattern->Match(name) && !IsLeftoverName(RenamedName(name))) {
      takeable_.insert(std::move(name));
    }
  }
  dir_ = dir;
  out_ = std::move(*out);
  step_ = std::move(*step);
}

bool FinalWrites::WriteFinal(const std::string& path, const std::string& bytes) {
  const std::string name = base::BaseName(path);
  if (!takeable_.contains(name) || base::DirName(path) != dir_) return false;
  FinalFile file{RenamedName(name), {}};
  // Whatever is there decides, in the pass, which step fails or what is replaced.
  if (!absent(*out_, name) || !absent(*out_, file.target)) return false;
  std::string text = cleanModelContent(bytes);
  if (step_->Visits(base::DirEntry{file.target, false})) {
    file.edit = ExtendModelText(*step_, file.target, text);
    // The pass does it again and reports the failure where the order puts it.
    if (!file.edit.formatted) return false;
  }
  if (!layout_->Opened->WriteFinal(*out_, file.target, text, 0644, base::Writeback::kStartNow)) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  taken_.emplace(name, std::move(file));
  return true;
}

// Nothing is made or written outside the run's directories, and nothing in them by name.
base::Status FinalWrites::MakeModelDir(const std::string& dir) {
  OpenedDirs& opened = *layout_->Opened;
  if (dir != layout_->ModelDir) return base::Fail("mkdir " + dir + ": not a directory of the run");
  if (opened.Model) return {};
  auto made = MakeRunDir(*layout_, dir, 0777);
  if (!made) return base::Fail(made.error());
  opened.Model = std::move(*made);
  return {};
}

base::Status FinalWrites::Write(const std::string& path, const std::string& bytes) {
  const OpenedDirs& opened = *layout_->Opened;
  if (!opened.Model || base::DirName(path) != opened.Model->path()) {
    return base::Fail("open " + path + ": not in a directory of the run");
  }
  return opened.Model->WriteAtomic(base::BaseName(path), bytes, 0640);
}

std::map<std::string, FinalFile> FinalWrites::Taken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return taken_;
}

namespace {

// What the pass does, worked out before any file is touched: the fresh files with their
// targets, and the visits of the descriptor step over the listing it would take after the
// cleanup, each to a fresh file or to another one.
struct PassPlan {
  std::optional<base::Dir> dir;
  std::vector<FreshFile> fresh;
  std::vector<OtherFile> others;
  std::vector<Visit> visits;
  // Its failure to resolve the settings is reported after the cleanup has succeeded.
  base::Result<ColsStep> step = base::Fail("not planned");
  // A rename writes a file that another rename reads: the steps run one by one instead.
  bool one_by_one = false;
};

// The listing as the one-by-one steps find it: a file the generator handed over is still there
// under its ".gen.go" name, and its ".go" name not yet.
void undoTaken(std::vector<base::DirEntry>& entries,
               const std::map<std::string, FinalFile>& taken) {
  if (taken.empty()) return;
  std::set<std::string> targets;
  for (const auto& [source, file] : taken) targets.insert(file.target);
  std::erase_if(entries, [&](const base::DirEntry& entry) { return targets.contains(entry.name); });
  for (const auto& [source, file] : taken) entries.push_back(base::DirEntry{source, false});
  std::sort(entries.begin(), entries.end(),
            [](const base::DirEntry& a, const base::DirEntry& b) { return a.name < b.name; });
}

// The fresh files the cleanup renames, in listing order, with what the generator's sink did to
// those it took; true when one of them is renamed onto another's source.
bool planFresh(const std::vector<base::DirEntry>& entries, const RenamePattern& pattern,
               const std::map<std::string, FinalFile>& taken, std::vector<FreshFile>& fresh) {
  std::set<std::string> sources;
  for (const base::DirEntry& entry : entries) {
    if (!pattern.Match(entry.name)) continue;
    FreshFile file{entry.name, RenamedName(entry.name)};
    if (auto it = taken.find(entry.name); it != taken.end()) {
      file.early = true;
      file.edit = it->second.edit;
    }
    fresh.push_back(std::move(file));
    sources.insert(entry.name);
  }
  return std::any_of(fresh.begin(), fresh.end(),
                     [&](const FreshFile& file) { return sources.contains(file.target); });
}

// The descriptor step's visits over the listing it takes after the cleanup: the sources gone,
// the targets there as files. Its settings do not depend on the renames.
void planVisits(const std::vector<base::DirEntry>& entries, PassPlan& plan) {
  std::map<std::string, bool> after;
  for (const base::DirEntry& entry : entries) after.emplace(entry.name, entry.is_dir);
  std::map<std::string, std::size_t> fresh_by_target;
  for (std::size_t i = 0; i < plan.fresh.size(); ++i) {
    after.erase(plan.fresh[i].source);
    fresh_by_target.emplace(plan.fresh[i].target, i);
  }
  for (const FreshFile& file : plan.fresh) after[file.target] = false;
  if (!plan.step) return;
  for (const auto& [name, is_dir] : after) {
    if (!plan.step->Visits(base::DirEntry{name, is_dir})) continue;
    if (auto it = fresh_by_target.find(name); it != fresh_by_target.end()) {
      plan.fresh[it->second].visited = true;
      plan.visits.push_back(Visit{true, it->second});
    } else {
      plan.others.push_back(OtherFile{name});
      plan.visits.push_back(Visit{false, plan.others.size() - 1});
    }
  }
}

// Plans the pass over dir, whose leftovers are gone; a failure is the cleanup's.
base::Result<PassPlan> planPass(const GenConfig& cfg, const RunLayout& layout, const base::Dir& dir,
                                const FinalWrites* early) {
  auto entries = dir.List();
  if (!entries) return base::Fail(entries.error());
  const std::map<std::string, FinalFile> taken =
      early ? early->Taken() : std::map<std::string, FinalFile>{};
  undoTaken(*entries, taken);
  const auto& pattern = layout.Rename;
  if (!pattern) return base::Fail(pattern.error());
  PassPlan plan;
  plan.dir = dir;
  const bool dependent = planFresh(*entries, *pattern, taken, plan.fresh);
  if (dependent && taken.empty()) {
    plan.one_by_one = true;
    return plan;
  }
  plan.step = early && early->Step() && !taken.empty() ? base::Result<ColsStep>(*early->Step())
                                                       : PrepareColsStep(cfg, layout);
  planVisits(*entries, plan);
  return plan;
}

// Finishes the fresh files the generator did not hand over, side by side, then reads the other
// files the descriptor step visits: they are read once every rename is done, as the step reads
// them after the cleanup, since one of them may lead to a renamed file through a link. The
// first failed rename in listing order is the cleanup's failure.
base::Status executePass(const OpenedDirs& opened, PassPlan& plan, int workers) {
  base::WorkerPool pool(workers > 0 ? workers : base::AvailableProcessors());
  const ColsStep* cols = plan.step ? &*plan.step : nullptr;
  // Those the generator handed over are done; where it took them all, no thread starts.
  std::vector<FreshFile*> pending;
  for (FreshFile& file : plan.fresh) {
    if (!file.early) pending.push_back(&file);
  }
  runAll(pool, pending, [&](FreshFile* file) { finishFresh(opened, *plan.dir, cols, *file); });
  for (const FreshFile& file : plan.fresh) {
    if (!file.renamed) return file.renamed;
  }
  if (cols != nullptr) {
    runAll(pool, plan.others, [&](OtherFile& file) { readOther(*plan.dir, *cols, file); });
  }
  return {};
}

// The descriptor step's lines and writes in its own order, up to its first failure.
base::Status reportPass(PassPlan& plan) {
  if (!plan.step) return base::Fail(plan.step.error());
  LineOut lines;
  for (const Visit& visit : plan.visits) {
    if (visit.fresh) {
      const FreshFile& file = plan.fresh[visit.index];
      if (!file.edit.warning.empty()) lines.Err(file.edit.warning);
      if (!file.edit.formatted) return file.edit.formatted;
      if (file.edit.extended) lines.Out("Cols: " + file.target + "\n");
      continue;
    }
    OtherFile& file = plan.others[visit.index];
    if (!file.edit.warning.empty()) lines.Err(file.edit.warning);
    if (!file.edit.extended) continue;
    if (!file.edit.formatted) return file.edit.formatted;
    if (auto written = plan.dir->WriteAtomic(file.name, file.text, 0644); !written) {
      return written;
    }
    lines.Out("Cols: " + file.name + "\n");
  }
  return {};
}

}  // namespace

PostStatus PostProcessGenerated(const GenConfig& cfg, const RunLayout& layout,
                                const FinalWrites* early, int workers) {
  auto dir = OutDir(layout);
  if (!dir) return {base::Fail(dir.error()), {}};
  if (auto removed = RemoveLeftovers(*dir); !removed) return {removed, {}};
  auto plan = planPass(cfg, layout, *dir, early);
  if (!plan) return {base::Fail(plan.error()), {}};
  if (plan->one_by_one) return oneByOne(cfg, layout, *dir, plan->fresh);
  if (auto executed = executePass(*layout.Opened, *plan, workers); !executed) {
    return {executed, {}};
  }
  return {{}, reportPass(*plan)};
}

}  // namespace vantrex
