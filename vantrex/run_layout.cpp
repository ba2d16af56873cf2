#include "vantrex/run_layout.hpp"

#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "tabulen/generator.hpp"
#include "tabulen/naming.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

constexpr std::string_view kGenSuffix = ".gen.go";

}  // namespace

bool RenamePattern::Match(std::string_view name) const {
  return pattern.Match(name) || generated.contains(name);
}

std::string RenamedName(const std::string& name) {
  return name.substr(0, name.size() - kGenSuffix.size()) + ".go";
}

base::Result<RunLayout> ResolveLayout(const GenConfig& cfg) {
  RunLayout layout;
  auto wd = base::WorkingDir();
  if (!wd) return base::Fail(wd.error());
  layout.WorkDir = std::move(*wd);
  const std::string& out = cfg.OutputDir;
  layout.OutputDir = base::JoinPath(layout.WorkDir, out.starts_with("./") ? out : "./" + out);
  // The generator's own derivation, from the output directory as the generator makes it
  // absolute (the configured text, not the cleanup's "./" form: "/x" is below the working
  // directory for the cleanup and the root's for the generator).
  tabulen::Config generator;
  generator.OutPath =
      out.starts_with("/") ? base::CleanPath(out) : base::JoinPath(layout.WorkDir, out);
  generator.ModelPkgPath = cfg.PkgName;
  if (base::TrimSpace(generator.ModelPkgPath).empty()) generator.ModelPkgPath = "model";
  layout.PackageName = tabulen::ModelPackageName(cfg.PkgName);
  if (generator.ModelPkgPath.find('/') == std::string::npos) {
    layout.ModelDir = base::JoinPath(base::DirName(generator.OutPath), generator.ModelPkgPath);
  } else {
    layout.ModelDir = base::JoinPath(layout.WorkDir, generator.ModelPkgPath);
  }
  layout.Dirs.push_back(layout.OutputDir);
  if (layout.ModelDir != layout.OutputDir) layout.Dirs.push_back(layout.ModelDir);
  layout.GoMod = findGoMod(layout.OutputDir);
  if (layout.GoMod) {
    auto content = ReadGoMod(*layout.GoMod);
    if (!content) return base::Wrap("cannot read go.mod", content.error());
    layout.Module = ModulePathIn(*content, *layout.GoMod);
  } else {
    layout.Module = base::Fail(layout.GoMod.error());
  }
  layout.DescriptorImport = cfg.DescriptorPackage;
  return layout;
}

// Names and filter go in unescaped: the user's filter is a pattern by intent.
base::Status CompilePatterns(const GenConfig& cfg, RunLayout& layout) {
  const std::string alternatives =
      cfg.SelectedTables.empty() ? cfg.TableFilter : base::Join(cfg.SelectedTables, "|");
  if (auto rename = base::Regex::Compile(RenamePatternText(alternatives)); rename) {
    layout.Rename = RenamePattern{std::move(*rename), {}};
  } else {
    layout.Rename = base::Fail(rename.error());
  }
  UseChosenTables(layout, std::move(layout.Tables));
  layout.Filter.reset();
  if (!cfg.SelectedTables.empty()) {
    auto re = base::Regex::Compile("^(" + alternatives + ")$");
    if (re) {
      layout.ColsPattern = std::move(*re);
    } else {
      layout.ColsPattern = base::Wrap("invalid selected tables pattern", re.error());
    }
    return {};
  }
  auto filter = CompileTableFilter(cfg.TableFilter);
  layout.ColsPattern = filter;
  if (!filter) return base::Fail(filter.error());
  layout.Filter = std::move(*filter);
  return {};
}

// The pattern alone misses the file of a table whose name has upper-case letters or whose file
// name got the suffix that keeps it in every build, so the generated tables' files are named
// as well.
void UseChosenTables(RunLayout& layout, std::vector<std::string> tables) {
  layout.Tables = std::move(tables);
  layout.FileNames.clear();
  for (const std::string& table : layout.Tables)
    layout.FileNames.insert(tabulen::ModelFileNameOf(table));
  if (layout.Rename) {
    layout.Rename->generated.clear();
    for (const std::string& name : layout.FileNames)
      layout.Rename->generated.insert(name + std::string(kGenSuffix));
  }
}

base::Result<base::Dir> OpenRunDir(const RunLayout& layout, const std::string& path) {
  const OpenedDirs& opened = *layout.Opened;
  return base::Dir::Open(path, opened.Below ? &*opened.Below : nullptr);
}

base::Result<base::Dir> MakeRunDir(const RunLayout& layout, const std::string& path, mode_t mode) {
  const OpenedDirs& opened = *layout.Opened;
  return base::Dir::MakeAll(path, mode, nullptr, opened.Below ? &*opened.Below : nullptr);
}

base::Status OpenedDirs::WriteFinal(const base::Dir& dir, const std::string& name,
                                    std::string_view bytes, mode_t new_mode,
                                    base::Writeback writeback) const {
  if (Unchanged && Unchanged(dir.path(), name, bytes)) return {};
  // A private copy is never synced: nothing to start writing out.
  return dir.WriteAtomic(name, bytes, new_mode, Below ? base::Writeback::kAtSync : writeback);
}

void OpenExistingDirs(const RunLayout& layout) {
  OpenedDirs& opened = *layout.Opened;
  if (!opened.Out) {
    if (auto dir = OpenRunDir(layout, layout.OutputDir)) opened.Out = std::move(*dir);
  }
  if (layout.ModelDir == layout.OutputDir) {
    opened.Model = opened.Out;
  } else if (!opened.Model) {
    if (auto dir = OpenRunDir(layout, layout.ModelDir)) opened.Model = std::move(*dir);
  }
}

base::Result<base::Dir> OutDir(const RunLayout& layout) {
  OpenedDirs& opened = *layout.Opened;
  if (!opened.Out) {
    auto dir = OpenRunDir(layout, layout.OutputDir);
    if (!dir) return base::Fail(dir.error());
    opened.Out = std::move(*dir);
    if (layout.ModelDir == layout.OutputDir) opened.Model = opened.Out;
  }
  return *opened.Out;
}

base::Status CheckDirsInPlace(const RunLayout& layout) {
  const OpenedDirs& opened = *layout.Opened;
  // A private copy is the run's own: nothing else names its directories.
  if (opened.Below) return {};
  for (const auto* dir : {&opened.Out, &opened.Model}) {
    if (!*dir) continue;
    if (auto same = (*dir)->StillAtPath(); !same) {
      return base::Fail(same.error().message() +
                        ": it was moved or replaced while the run worked; nothing more is "
                        "done through its name");
    }
  }
  return {};
}

base::Result<RunLayout> LayoutFor(const GenConfig& cfg, std::vector<std::string> tables) {
  auto layout = ResolveLayout(cfg);
  if (!layout) return layout;
  if (auto compiled = CompilePatterns(cfg, *layout); !compiled) return base::Fail(compiled.error());
  UseChosenTables(*layout, std::move(tables));
  return layout;
}

}  // namespace vantrex
