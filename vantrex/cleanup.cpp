// The output directory around a generator run: emptied of Go files (or created) before it,
// leftovers removed and fresh ".gen.go" files of the selected tables given their ".go" name
// after it.
#include "vantrex/cleanup.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/regex.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"

namespace vantrex {
namespace {

// Files that earlier generator versions and query-code generation leave beside the models.
constexpr std::array<const char*, 3> kLeftoverNames = {"gen.go", "do.go", "_gen.go"};

// Import lines of the generator's own packages, which a model file must not keep.
constexpr std::array<const char*, 4> kGeneratorImportMarks = {
    "\"tabulen\"", "\"tabulen/field\"", "\"gorm.io/plugin/dbresolver\"", "tabulen.DO"};

// The removal error wrapped as the user reads it: "failed to remove P: remove P: ...".
base::Status removeReported(const base::Dir& dir, const std::string& name) {
  const std::string path = dir.Shown(name);
  if (auto removed = dir.Remove(name); !removed) {
    return base::Fail("failed to remove " + path + ": " + removed.error().message());
  }
  base::WriteStdout("Removed: " + path + "\n");
  return {};
}

base::Status removeGoFiles(const base::Dir& dir) {
  auto entries = dir.List();
  if (!entries) return base::Fail(entries.error());
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".go")) continue;
    if (auto removed = removeReported(dir, entry.name); !removed) return removed;
  }
  return {};
}

// Whether the output directory is not there at all (rather than there but unusable).
bool missing(const RunLayout& layout, const std::string& path) {
  if (layout.Opened->Below) {
    auto dir = OpenRunDir(layout, path);
    return !dir && dir.error().message().ends_with(base::ErrnoText(ENOENT));
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool isGeneratorImport(std::string_view trimmed) {
  for (const char* mark : kGeneratorImportMarks) {
    if (trimmed.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

// Replaces dir/name by dir/<base>.go holding the filtered text; the target is written in full
// before the source goes, so a failure never leaves a model half-written.
base::Status RenameGenerated(const base::Dir& dir, const std::string& name) {
  auto content = dir.Read(name);
  if (!content) return base::Fail(content.error());
  if (auto written = dir.WriteAtomic(RenamedName(name), cleanModelContent(*content), 0644);
      !written) {
    return written;
  }
  return dir.Remove(name);
}

bool IsLeftoverName(std::string_view name) {
  for (const char* leftover : kLeftoverNames) {
    if (name == leftover) return true;
  }
  return false;
}

base::Status RemoveLeftovers(const base::Dir& dir) {
  for (const char* leftover : kLeftoverNames) {
    struct stat st {};
    if (::fstatat(dir.fd(), leftover, &st, 0) != 0) continue;
    if (auto removed = removeReported(dir, leftover); !removed) return removed;
  }
  return {};
}

// The directory is opened once, or made component by component; from then on the run holds it.
base::Status cleanOutputDir(const RunLayout& layout) {
  const std::string& path = layout.OutputDir;
  OpenedDirs& opened = *layout.Opened;
  if (!opened.Out && missing(layout, path)) {
    auto made = MakeRunDir(layout, path, 0755);
    if (!made) return base::Wrap("failed to create output dir", made.error());
    opened.Out = std::move(*made);
    if (layout.ModelDir == path) opened.Model = opened.Out;
    base::WriteStdout("Created: " + path + "\n");
    return {};
  }
  auto dir = OutDir(layout);
  if (!dir) {
    // Not a directory there: the listing says what is wrong, as it always has.
    auto entries = opened.Below ? base::Result<std::vector<base::DirEntry>>(base::Fail(dir.error()))
                                : base::ListDir(path);
    return base::Fail(entries ? dir.error() : entries.error());
  }
  return removeGoFiles(*dir);
}

base::Status cleanupGeneratedFiles(const RunLayout& layout) {
  auto dir = OutDir(layout);
  if (!dir) return base::Fail(dir.error());
  if (auto removed = RemoveLeftovers(*dir); !removed) return removed;
  auto entries = dir->List();
  if (!entries) return base::Fail(entries.error());
  if (!layout.Rename) return base::Fail(layout.Rename.error());
  for (const base::DirEntry& entry : *entries) {
    if (!layout.Rename->Match(entry.name)) continue;
    if (auto renamed = RenameGenerated(*dir, entry.name); !renamed) return renamed;
  }
  return {};
}

// Only the first "import (" block is filtered, so that later blocks and code that merely
// mentions the generator's packages stay byte for byte as written.
std::string cleanModelContent(std::string_view content) {
  bool in_block = false;
  bool block_done = false;
  std::vector<std::string_view> kept;
  for (const std::string_view line : base::Split(content, '\n')) {
    const std::string_view trimmed = base::TrimSpace(line);
    if (trimmed == "import (") {
      in_block = true;
    } else if (in_block && trimmed == ")") {
      in_block = false;
      block_done = true;
    } else if (in_block && !block_done && isGeneratorImport(trimmed)) {
      continue;
    }
    kept.push_back(line);
  }
  return base::Join(kept, "\n");
}

}  // namespace vantrex
