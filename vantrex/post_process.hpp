// The post-processing after the generator as one pass over the fresh files: each is read once,
// filtered, given its descriptor block and written once under its ".go" name, several files at
// a time. Lines, files and errors come out as the cleanup followed by the descriptor step give
// them one file after the other.
//
// Where nothing of that order can tell, a fresh file skips the round trip through the disk:
// FinalWrites takes it from the generator, filters and extends it there and writes it once,
// under its ".go" name; the pass then only reports it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/gencols.hpp"
#include "vantrex/run_layout.hpp"

namespace vantrex {

// At most one of the two fails: the cleanup's error, or the descriptor step's after a cleanup
// that succeeded. The first failure in the one-by-one order is the one reported; the files of
// the directory may then be further along than that order would have left them, which the run's
// journal puts back.
struct PostStatus {
  base::Status cleanup;
  base::Status cols;
};

// A fresh file the generator handed over, written in its final form under its ".go" name.
struct FinalFile {
  std::string target;  // the ".go" name
  ColsEdit edit;       // what the descriptor step did to it, when it visits it
};

// The generator's sink for a run's fresh files. It takes a file only where the one-by-one
// steps would have renamed it (the model directory is the output directory and the rename
// pattern picks the name), and only when no other file of the directory can make the order
// matter: no rename target is a fresh name or a leftover's name, and nothing is at the source
// or the target yet. Everything else the generator writes itself, and the pass does as before.
class FinalWrites : public tabulen::FileSink {
 public:
  // The layout is the run's, which holds the chosen tables by the time Execute plans; it
  // outlives the sink.
  FinalWrites(GenConfig cfg, const RunLayout& layout) : cfg_(std::move(cfg)), layout_(&layout) {}

  void Plan(const std::vector<std::string>& paths) override;
  bool WriteFinal(const std::string& path, const std::string& bytes) override;
  // The model directory is made (or found) once and held: the generator's files go through it.
  base::Status MakeModelDir(const std::string& dir) override;
  base::Status Write(const std::string& path, const std::string& bytes) override;

  // After Execute: the files taken, by their ".gen.go" name.
  std::map<std::string, FinalFile> Taken() const;
  // The descriptor step the files were extended with; null when Plan let none be taken.
  const ColsStep* Step() const { return step_ ? &*step_ : nullptr; }

 private:
  GenConfig cfg_;
  const RunLayout* layout_;
  std::string dir_;
  std::optional<base::Dir> out_;
  std::optional<ColsStep> step_;
  std::set<std::string> takeable_;  // ".gen.go" names; fixed once Plan returns
  mutable std::mutex mu_;
  std::map<std::string, FinalFile> taken_;
};

// workers <= 0 takes one per available processor. early holds the files the generator handed
// over, when it had a sink.
PostStatus PostProcessGenerated(const GenConfig& cfg, const RunLayout& layout,
                                const FinalWrites* early = nullptr, int workers = 0);

}  // namespace vantrex
