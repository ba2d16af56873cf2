// Column-descriptor blocks: each model file of the selected tables gains a variable holding a
// vantrex.Field per column-tagged field, and the import of the module root that defines Field.
#include "vantrex/gencols.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/quote.hpp"
#include "base/regex.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "golang/line_index.hpp"
#include "golang/parser.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/cleanup.hpp"

namespace vantrex {
namespace {

constexpr std::string_view kBlockMark = "vantrex.Field{";

// Names and filter go in unescaped, as in the table selection.
base::Result<base::Regex> filePattern(const GenConfig& cfg) {
  if (!cfg.SelectedTables.empty()) {
    auto re = base::Regex::Compile("^(" + base::Join(cfg.SelectedTables, "|") + ")$");
    if (!re) return base::Wrap("invalid selected tables pattern", re.error());
    return re;
  }
  return CompileTableFilter(cfg.TableFilter);
}

bool replaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

// What every file of one step shares; quoted_module is the %q form of the module path.
struct ColsJob {
  std::string dir;
  std::string module;
  std::string quoted_module;
  std::string package_name;
};

// Whether the file already imports the module, and where its first "import (" declaration
// starts (npos for none). The file's syntax decides, not a search of its text: a column named
// like the module has the tag `json:"vantrex"`, and a table comment may read "import (x)".
struct ImportSite {
  bool imported = false;
  std::size_t block = std::string::npos;
};

ImportSite importSiteOf(const ColsJob& job, const std::string& path, const std::string& text) {
  auto file = golang::ParseFile(path, text);
  if (!file) return {text.find(job.quoted_module) != std::string::npos, text.find("import (")};
  ImportSite site;
  const golang::LineIndex lines(text);
  for (const golang::ImportSpec& spec : file->imports) site.imported |= spec.path == job.module;
  for (const golang::GenDecl& decl : file->gen_decls) {
    if (decl.kind != golang::GenDecl::Kind::Import || !decl.parenthesized) continue;
    const std::size_t at = lines.Offset(decl.pos);
    if (text.compare(at, 8, "import (") != 0) continue;
    site.block = at;
    break;
  }
  return site;
}

// Makes the module root importable: the first entry of the first import block, or a
// declaration of its own after the package clause.
void insertModuleImport(std::string& text, const ImportSite& site, const ColsJob& job) {
  if (site.block != std::string::npos) {
    text.insert(site.block + 8, "\n\t" + job.quoted_module);
    return;
  }
  const std::string clause = "package " + job.package_name;
  replaceFirst(text, clause, clause + "\n\nimport " + job.quoted_module);
}

// Scan, check, extend and rewrite one model file. Scan failures only warn: one broken file
// must not keep the other models from their blocks.
base::Status extendModelFile(const ColsJob& job, const std::string& name) {
  const std::string path = job.dir + "/" + name;
  auto scanned = parseModelFile(path);
  if (!scanned) {
    base::WriteStderr("warning: skipping cols for " + name + ": " + scanned.error().message() +
                      "\n");
    return {};
  }
  if (!scanned->has_value() || (*scanned)->Fields.empty()) return {};
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  if (text->find(kBlockMark) != std::string::npos) return {};
  const ImportSite site = importSiteOf(job, path, *text);
  if (!site.imported) insertModuleImport(*text, site, job);
  *text += generateColsVarBlock(**scanned);
  if (auto written = base::WriteFileAtomic(path, *text, 0644); !written) return written;
  base::WriteStdout("Cols: " + name + "\n");
  return {};
}

}  // namespace

base::Status generateCols(const GenConfig& cfg) {
  auto dir = workDirOf(cfg);
  if (!dir) return base::Fail(dir.error());
  auto entries = base::ListDir(*dir);
  if (!entries) return base::Fail(entries.error());
  auto gomod = findGoMod(*dir);
  if (!gomod) return base::Fail(gomod.error());
  auto module = readModulePath(*gomod);
  if (!module) return base::Fail(module.error());
  auto pattern = filePattern(cfg);
  if (!pattern) return base::Fail(pattern.error());
  const ColsJob job{*dir, *module, base::GoQuote(*module), tabulen::ModelPackageName(cfg.PkgName)};
  for (const base::DirEntry& entry : *entries) {
    if (entry.is_dir || !entry.name.ends_with(".go")) continue;
    if (!pattern->Match(std::string_view(entry.name).substr(0, entry.name.size() - 3))) continue;
    if (auto extended = extendModelFile(job, entry.name); !extended) return extended;
  }
  return {};
}

std::string generateColsVarBlock(const structInfo& info) {
  if (info.Fields.empty()) return "";
  const std::string& name = info.Name;
  std::string block = "\nvar " + name + "Cols = struct {\n";
  for (const fieldInfo& field : info.Fields) block += "\t" + field.GoName + " vantrex.Field\n";
  block += "}{\n";
  for (const fieldInfo& field : info.Fields) {
    block += "\t" + field.GoName + ": vantrex.Field{}.Set((&" + name + "{}).TableName(), " +
             base::GoQuote(field.ColName) + "),\n";
  }
  block += "}\n";
  return block;
}

base::Result<std::string> findGoMod(const std::string& start) {
  std::string current = start;
  for (;;) {
    const std::string candidate = base::JoinPath(current, "go.mod");
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
    const std::string parent = base::DirName(current);
    if (parent == current) return base::Fail("go.mod not found from " + start);
    current = parent;
  }
}

base::Result<std::string> readModulePath(const std::string& gomod) {
  auto content = base::ReadFile(gomod);
  if (!content) return base::Fail(content.error());
  for (const std::string_view piece : base::Split(*content, '\n')) {
    const std::string_view line = base::TrimSpace(piece);
    if (line.starts_with("module ")) return std::string(base::TrimSpace(line.substr(7)));
  }
  return base::Fail("module directive not found in " + gomod);
}

}  // namespace vantrex
