// The project file's paths; see project_paths.hpp.
#include "cmd/vantrex/project_paths.hpp"

#include <optional>
#include <string>

#include "base/fs.hpp"
#include "base/quote.hpp"
#include "tabulen/generator.hpp"

namespace cli {
namespace {

// A path of the file made absolute from the file's directory.
std::string fromFile(const ProjectFile& file, const std::string& path) {
  return path.starts_with("/") ? base::CleanPath(path) : base::JoinPath(file.dir, path);
}

// An absolute directory as the file writes it: "./internal/model", ".", "../shared/model".
std::string asWritten(const ProjectFile& file, const std::string& dir) {
  const std::string rel = base::RelPath(file.dir, dir);
  return rel == "." || rel == ".." || rel.starts_with("../") ? rel : "./" + rel;
}

bool isGoIdentifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// "out \"x\"", "-out \"x\"" or "out \"x\" (the default)", by where the value comes from.
std::string described(const char* name, From from, const std::string& value) {
  const std::string quoted = base::GoQuote(value);
  switch (from) {
    case From::File:
      return std::string(name) + " " + quoted;
    case From::Flag:
      return std::string("-") + name + " " + quoted;
    case From::Default:
      break;
  }
  return std::string(name) + " " + quoted + " (the default)";
}

}  // namespace

base::Result<ProjectPaths> ResolveProjectPaths(const ProjectFile& file, From out_from,
                                               From pkg_from, vantrex::GenConfig& cfg) {
  const vantrex::GenConfig given = vantrex::MergeConfig(cfg);
  ProjectPaths paths{out_from, pkg_from, given.OutputDir, given.PkgName, std::nullopt};
  if (out_from != From::File && pkg_from != From::File) return paths;
  auto cwd = base::WorkingDir();
  if (!cwd) return base::Fail(cwd.error());
  if (out_from == From::File) cfg.OutputDir = base::RelPath(*cwd, fromFile(file, cfg.OutputDir));
  // A package path names its directory from the file's directory too; the generator then only
  // needs the package name, since the directory must be the output directory anyway.
  if (pkg_from == From::File && cfg.PkgName.find('/') != std::string::npos) {
    paths.pkg_dir = fromFile(file, cfg.PkgName);
    cfg.PkgName = tabulen::ModelPackageName(cfg.PkgName);
  }
  return paths;
}

base::Status CheckProjectPaths(const ProjectFile& file, const ProjectPaths& paths,
                               const vantrex::RunLayout& layout) {
  if (paths.out_from != From::File && paths.pkg_from != From::File) return {};
  const std::string& out_dir = layout.OutputDir;
  if (layout.ModelDir == out_dir && (!paths.pkg_dir || *paths.pkg_dir == out_dir)) return {};
  const std::string wanted = paths.pkg_dir.value_or(layout.ModelDir);
  std::string ways = "out = " + base::GoQuote(asWritten(file, wanted)) +
                     " with pkg = " + base::GoQuote(layout.PackageName);
  if (const std::string last = base::BaseName(out_dir); isGoIdentifier(last)) {
    ways += ", or out = " + base::GoQuote(asWritten(file, out_dir)) +
            " with pkg = " + base::GoQuote(last);
  }
  const FilePosition at = paths.out_from == From::File ? file.out_at : file.pkg_at;
  return base::Fail(file.path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                    ": " + described("out", paths.out_from, paths.out) + " and " +
                    described("pkg", paths.pkg_from, paths.pkg) + " name two directories, " +
                    asWritten(file, wanted) + " for the package and " + asWritten(file, out_dir) +
                    " for out, so the models would keep their .gen.go names and get no "
                    "descriptor blocks: the last element of out must be the package name; write " +
                    ways);
}

}  // namespace cli
