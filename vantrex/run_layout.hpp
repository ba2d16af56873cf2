// What one run touches, worked out once before it changes anything: the directories, go.mod and
// the module path, the package the descriptor blocks import, the compiled patterns and, once the
// tables are chosen, their file names. Every step of the run receives this value; none works a
// directory, a path or a pattern out again from the settings or the working directory. The
// settings (GenConfig) stay what the user asked for; what the run found lives here.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "base/regex.hpp"
#include "base/result.hpp"
#include "vantrex/gen_config.hpp"

namespace vantrex {

// The fresh file names that get their ".go" name: those the pattern of the selected names or
// the filter matches, and the file of every table the run generated.
struct RenamePattern {
  base::Regex pattern;
  std::set<std::string, std::less<>> generated;  // "<model file name>.gen.go"

  bool Match(std::string_view name) const;
};

// The run's directories as it holds them open, once they are there: every file step in them
// goes through these descriptors, never through their names again.
struct OpenedDirs {
  std::optional<base::Dir> Out;
  std::optional<base::Dir> Model;
  // Where the directories are found and made instead of at their own paths: -check's private
  // copy, which holds each of them at its absolute path below it. The run's lines and errors
  // still name the real directories.
  std::optional<base::Dir> Below;
  // Keeps a file the run would write again byte for byte: the file that was there comes back
  // in its place instead, with no write, link or sync (true); false when there is none or it
  // differs. Empty: every file is written. Called from several threads at once.
  std::function<bool(const std::string& dir, const std::string& name, std::string_view bytes)>
      Unchanged;

  // Writes name in dir (one of these directories) as WriteAtomic does, unless Unchanged keeps
  // the file that is there.
  base::Status WriteFinal(const base::Dir& dir, const std::string& name, std::string_view bytes,
                          mode_t new_mode, base::Writeback writeback) const;
};

struct RunLayout {
  // The working directory the run started in.
  std::string WorkDir;
  // The directory the cleanup and the descriptor step work in: "./" put in front of the
  // configured output directory when missing, then made absolute.
  std::string OutputDir;
  // The directory the generator writes to, as it derives it from the output directory and the
  // package path; the output directory itself with the defaults.
  std::string ModelDir;
  // The directories the run may change, the output directory first, each once.
  std::vector<std::string> Dirs;
  // The package name of the model files (the last element of the package path).
  std::string PackageName;

  // The go.mod at or above the output directory and its module path, or why there is none:
  // the descriptor step reports that where it always has.
  base::Result<std::string> GoMod;
  base::Result<std::string> Module;
  // The package the blocks import under the name vantrex: its import path ("" until the
  // descriptor package is checked: the module root, or what the project file names) and the
  // name its package clause declares ("" for vantrex, which needs no alias).
  std::string DescriptorImport;
  std::string DescriptorName;

  // Filled by ChooseTables, before the first file of the chosen tables is written.
  // The tables the run generates, in catalogue order, and their model file base names.
  std::vector<std::string> Tables;
  std::set<std::string, std::less<>> FileNames;
  // The anchored filter the tables are chosen by (without selected tables).
  std::optional<base::Regex> Filter;
  // The cleanup's rename pattern and the descriptor step's file pattern, or the compile error
  // each step reports in its place.
  base::Result<RenamePattern> Rename = base::Fail("no tables chosen");
  base::Result<base::Regex> ColsPattern = base::Fail("no tables chosen");

  // Shared by the copies of one run's layout: the steps that open or create a directory fill
  // it in for the steps after them.
  std::shared_ptr<OpenedDirs> Opened = std::make_shared<OpenedDirs>();
};

// Opens the run's directories that are there already, before the run changes anything; one
// that is not there (or not a directory) is left for the step that creates it or reports it.
void OpenExistingDirs(const RunLayout& layout);

// The output directory as the run holds it, opened now if it is not yet.
base::Result<base::Dir> OutDir(const RunLayout& layout);

// Opens or makes one of the run's directories where the run works (its own path, or below
// OpenedDirs::Below).
base::Result<base::Dir> OpenRunDir(const RunLayout& layout, const std::string& path);
base::Result<base::Dir> MakeRunDir(const RunLayout& layout, const std::string& path, mode_t mode);

// Fails when a directory the run holds is no longer the one its name leads to: it was moved or
// replaced while the run worked, and nothing more may be done through its name.
base::Status CheckDirsInPlace(const RunLayout& layout);

// The layout of a run with cfg (merged over the defaults) from the current working directory.
// Fails only when the working directory cannot be determined.
base::Result<RunLayout> ResolveLayout(const GenConfig& cfg);

// Compiles the patterns of cfg's selection into layout. Fails, before anything changes, with
// "invalid table filter regex %q: ..." for a filter one of the run's patterns cannot compile.
base::Status CompilePatterns(const GenConfig& cfg, RunLayout& layout);

// The tables the run chose: their file names complete the rename pattern and the descriptor
// step's visits.
void UseChosenTables(RunLayout& layout, std::vector<std::string> tables);

// ResolveLayout, CompilePatterns and UseChosenTables in one, for a caller that knows the whole
// selection at once (tests, benchmarks).
base::Result<RunLayout> LayoutFor(const GenConfig& cfg, std::vector<std::string> tables = {});

// The ".go" name of a fresh file: its name without the final ".gen.go", plus ".go".
std::string RenamedName(const std::string& name);

}  // namespace vantrex
