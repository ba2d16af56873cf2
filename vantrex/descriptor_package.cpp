// The descriptor package check; see descriptor_package.hpp.
#include "vantrex/descriptor_package.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/fs.hpp"
#include "base/outside_file.hpp"
#include "base/process.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "golang/parser.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

// A Go source file of a package larger than this is not one we need to read.
constexpr std::size_t kMaxSourceBytes = 4 << 20;
// Nor do we read more files than this from one directory, nor more bytes from all of them: the
// check's time stays bounded whatever the package holds, and its memory is what it keeps of
// each file (the package name and the two declarations), not the package's size.
constexpr std::size_t kMaxSourceFiles = 1000;
constexpr std::size_t kMaxPackageBytes = 64 << 20;

constexpr const char* kWaysOut =
    "; the column-descriptor blocks need its struct type Field with the method "
    "Set(table, column string) Field: add the support file there (vantrex's field.go; vantrex "
    "-init writes one into the module), or "
    "name another package in vantrex.toml ([descriptors] package = \"...\"; enabled = false "
    "writes no blocks)";

// The files the go command builds into the package: .go files that are not tests and whose
// names do not start with "." or "_".
bool isPackageSource(const base::DirEntry& entry) {
  const std::string& name = entry.name;
  return !entry.is_dir && name.ends_with(".go") && !name.ends_with("_test.go") &&
         !name.starts_with(".") && !name.starts_with("_");
}

// What the check keeps of the package's files: the package names, and the declarations the
// blocks need (the type Field and the methods Set); the rest of each file is dropped once it
// has parsed.
struct Sources {
  std::map<std::string, std::string> first_file_of;  // package name -> first file declaring it
  std::optional<golang::TypeSpec> field;             // the last type Field declared
  std::optional<golang::FuncDecl> value_set;         // the first Set on the receiver Field
  bool pointer_set = false;                          // whether Set is declared on *Field
};

void keepDeclarations(golang::File& file, Sources& sources) {
  for (golang::GenDecl& decl : file.gen_decls) {
    for (golang::TypeSpec& spec : decl.types) {
      if (spec.name == "Field") sources.field = std::move(spec);
    }
  }
  for (golang::FuncDecl& func : file.funcs) {
    if (func.name != "Set" || !func.receiver_type) continue;
    const std::string_view receiver = base::Trim(*func.receiver_type, "() ");
    if (receiver == "*Field") sources.pointer_set = true;
    if (receiver == "Field" && !sources.value_set) sources.value_set = std::move(func);
  }
}

// Reads and parses the package's files, keeping what the checks need; what names the package
// in the errors.
base::Result<Sources> readSources(const std::string& dir, const std::string& what) {
  auto entries = base::ListDir(dir);
  if (!entries)
    return base::Fail(what + " cannot be read: " + entries.error().message() + kWaysOut);
  Sources sources;
  std::size_t count = 0;
  std::size_t bytes = 0;
  for (const base::DirEntry& entry : *entries) {
    if (!isPackageSource(entry)) continue;
    if (++count > kMaxSourceFiles) {
      return base::Fail(what + " holds more than " + std::to_string(kMaxSourceFiles) + " Go files");
    }
    const std::string path = dir + "/" + entry.name;
    auto text = base::ReadOutsideFile(path, kMaxSourceBytes, base::Links::kFollow);
    if (!text) return base::Fail(what + " cannot be read: " + text.error().message());
    bytes += text->size();
    if (bytes > kMaxPackageBytes) {
      return base::Fail(what + " holds more than " + std::to_string(kMaxPackageBytes) +
                        " bytes of Go files");
    }
    auto file = golang::ParseFile(path, *text);
    if (!file) return base::Fail(what + " does not parse: " + file.error().message());
    sources.first_file_of.emplace(file->package_name, entry.name);
    keepDeclarations(*file, sources);
  }
  return sources;
}

base::Result<Sources> parsePackage(const std::string& dir, const std::string& what) {
  auto read = readSources(dir, what);
  if (!read) return base::Fail(read.error());
  Sources& sources = *read;
  if (sources.first_file_of.empty()) return base::Fail(what + " has no Go files" + kWaysOut);
  if (sources.first_file_of.size() > 1) {
    std::string found;
    for (const auto& [name, file] : sources.first_file_of) {
      found += (found.empty() ? "" : " and ") + name + " (" + file + ")";
    }
    return base::Fail(what + " holds the packages " + found +
                      ", which the go command refuses to build together" + kWaysOut);
  }
  if (sources.first_file_of.begin()->first == "main") {
    return base::Fail(what + " is package main, a program, which cannot be imported" + kWaysOut);
  }
  return read;
}

std::string joined(const std::vector<std::string>& parts) { return base::Join(parts, ", "); }

// The declarations the blocks depend on: the struct type Field, and Set on its value (the
// blocks call it on the composite literal vantrex.Field{}, which is not addressable, so a
// pointer receiver does not do) taking the table and column names and giving a Field.
base::Status checkField(const Sources& sources, const std::string& what) {
  const std::optional<golang::TypeSpec>& field = sources.field;
  if (!field) return base::Fail(what + " declares no type Field" + kWaysOut);
  if (!field->is_struct || field->is_alias) {
    return base::Fail(what + " declares Field as " + (field->is_alias ? "an alias of " : "") +
                      field->type_text + ", not as a struct type" + kWaysOut);
  }
  if (const auto& func = sources.value_set) {
    const std::vector<std::string> want_params = {"string", "string"};
    const std::vector<std::string> want_results = {"Field"};
    if (func->param_types == want_params && func->result_types == want_results) return {};
    return base::Fail(what + " declares Field.Set(" + joined(func->param_types) + ") (" +
                      joined(func->result_types) +
                      "), but the blocks call it as Set(table, column string) Field" + kWaysOut);
  }
  if (sources.pointer_set) {
    return base::Fail(what +
                      " declares Set on *Field only, but the blocks call it on a Field value, "
                      "which needs the receiver Field" +
                      kWaysOut);
  }
  return base::Fail(what + " declares no method Set on Field" + kWaysOut);
}

// An import path the go command may be asked about: its elements clean, no pattern ("...") and
// nothing the command could take for a flag or a second argument.
bool plainImportPath(std::string_view path) {
  if (path.empty() || path.starts_with('-') || path.find("...") != std::string_view::npos)
    return false;
  for (const std::string_view element : base::Split(path, '/')) {
    if (element.empty() || element == "." || element == "..") return false;
  }
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == '"' || c == '\\' || c == '\'' || c == '`') return false;
  }
  return true;
}

// The directory of a package of another module of the build list (a require with a replace
// to a local directory, a go.work workspace, the module cache), as the go command, run in the
// module at root, resolves it. Its answer is outside input: one absolute, clean path.
base::Result<std::string> dirFromGoCommand(const std::string& import_path,
                                           const std::string& module, const std::string& root) {
  const std::string refused = "descriptor package " + base::GoQuote(import_path) +
                              " is not a package of the module " + base::GoQuote(module) + " (" +
                              root + "/go.mod) or of its build list";
  const std::string ways_out =
      ": name a package of this module in vantrex.toml ([descriptors] package), require its "
      "module (with a replace to its directory, or in a go.work workspace), or add the support "
      "file to the module root";
  if (!plainImportPath(import_path)) {
    return base::Fail("descriptor package " + base::GoQuote(import_path) +
                      " is not a clean import path");
  }
  base::RunOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  options.cwd = root;
  // Looking must not change go.mod or go.sum, whatever GOFLAGS says; a vendored module keeps
  // the vendor directory that its builds use.
  std::vector<std::string> argv = {"go", "list"};
  struct stat vendor {};
  if (::stat((root + "/vendor/modules.txt").c_str(), &vendor) != 0) argv.push_back("-mod=readonly");
  for (const char* arg : {"-f", "{{.Dir}}", import_path.c_str()}) argv.push_back(arg);
  auto ran = base::Run(argv, options);
  if (!ran) return base::Fail(refused + " (" + ran.error().message() + ")" + ways_out);
  if (!ran->failure.empty()) {
    std::string said(base::TrimSpace(ran->err.substr(0, ran->err.find('\n'))));
    if (said.empty()) said = "go list: " + ran->failure;
    return base::Fail(refused + " (" + base::EscapeControls(said) + ")" + ways_out);
  }
  std::string dir = ran->out;
  if (dir.ends_with('\n')) dir.pop_back();
  if (dir.empty() || !dir.starts_with('/') || base::CleanPath(dir) != dir ||
      dir.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    return base::Fail(refused + " (the go command named no directory for it: " +
                      base::GoQuote(ran->out.substr(0, 256)) + ")" + ways_out);
  }
  return dir;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory of import_path: inside the module at root whose path is module (its elements
// checked so that the path cannot lead out of the module), or, for a path outside it or one
// with no directory there, wherever the go command finds it in the build list.
base::Result<std::string> packageDir(const std::string& import_path, const std::string& module,
                                     const std::string& root, const std::string& out) {
  if (import_path == module) return root;
  if (!import_path.starts_with(module + "/")) return dirFromGoCommand(import_path, module, root);
  std::string dir = root;
  const std::string rest = import_path.substr(module.size() + 1);
  for (const std::string_view element : base::Split(rest, '/')) {
    if (element.empty() || element == "." || element == "..") {
      return base::Fail("descriptor package " + base::GoQuote(import_path) +
                        " is not a clean import path");
    }
    dir += "/" + std::string(element);
  }
  // A nested module's directory may be elsewhere (replaced, or in the workspace); where the go
  // command knows of none, the check reports the missing directory inside the module.
  if (!isDirectory(dir) && base::CleanPath(dir) != base::CleanPath(out)) {
    if (auto found = dirFromGoCommand(import_path, module, root)) return found;
  }
  return dir;
}

}  // namespace

base::Result<std::optional<DescriptorPackage>> CheckDescriptorPackage(const RunLayout& layout) {
  const std::string& out = layout.OutputDir;
  const auto& gomod = layout.GoMod;
  const auto& module = layout.Module;
  if (!gomod || !module) return std::optional<DescriptorPackage>{};
  const std::string root = base::DirName(*gomod);
  DescriptorPackage package;
  package.ImportPath = layout.DescriptorImport.empty() ? *module : layout.DescriptorImport;
  auto dir = packageDir(package.ImportPath, *module, root, out);
  if (!dir) return base::Fail(dir.error());
  package.Dir = std::move(*dir);
  const std::string what =
      "descriptor package " + base::GoQuote(package.ImportPath) + " (" + package.Dir + ")";
  if (base::CleanPath(package.Dir) == base::CleanPath(out)) {
    return base::Fail(what + " is the model package itself, which cannot import itself" + kWaysOut);
  }
  auto sources = parsePackage(package.Dir, what);
  if (!sources) return base::Fail(sources.error());
  if (auto field = checkField(*sources, what); !field) return base::Fail(field.error());
  package.Name = sources->first_file_of.begin()->first;
  return std::optional<DescriptorPackage>{std::move(package)};
}

base::Result<PackageDeclarations> ReadPackageDeclarations(const std::string& dir) {
  PackageDeclarations found;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 && errno == ENOENT) return found;
  auto sources = readSources(dir, dir);
  if (!sources) return base::Fail(sources.error());
  found.packages = std::move(sources->first_file_of);
  found.declares_field = sources->field.has_value();
  return found;
}

void UseDescriptorPackage(RunLayout& layout, const DescriptorPackage& package) {
  layout.DescriptorImport = package.ImportPath;
  layout.DescriptorName = package.Name;
}

// An empty name counts as needing no alias. For "ex/cols", the name "cols" gives vantrex
// "ex/cols", while "vantrex" or "" gives just "ex/cols" in quotes.
std::string DescriptorImportSpec(const std::string& import_path, const std::string& name) {
  const std::string quoted = base::GoQuote(import_path);
  return name.empty() || name == "vantrex" ? quoted : "vantrex " + quoted;
}

}  // namespace vantrex
