// Column-descriptor blocks: each model file of the selected tables gains a variable holding a
// vantrex.Field per column-tagged field, and the import of the module root that defines Field.
#include "vantrex/gencols.hpp"

#include <sys/stat.h>

#include "base/fs.hpp"
#include "base/output.hpp"
#include "base/outside_file.hpp"
#include "base/quote.hpp"
#include "base/regex.hpp"
#include "base/strings.hpp"
#include "base/unicode.hpp"
#include "golang/gofmt.hpp"
#include "golang/line_index.hpp"
#include "golang/parser.hpp"
#include "tabulen/generator.hpp"
#include "vantrex/cleanup.hpp"
#include "vantrex/descriptor_package.hpp"

namespace vantrex {
namespace {

constexpr std::string_view kBlockMark = "vantrex.Field{";

// The gofmt of the toolchain that `go env` names.
base::Result<std::string> gofmtOfToolchain() {
  auto env = golang::QueryGoEnv();
  if (!env) return base::Wrap("cannot find gofmt", env.error());
  const auto root = env->find("GOROOT");
  auto gofmt = golang::GofmtPath(root == env->end() ? "" : root->second);
  if (!gofmt) return base::Wrap("cannot find gofmt", gofmt.error());
  return gofmt;
}

bool replaceFirst(std::string& text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  if (at == std::string::npos) return false;
  text.replace(at, what.size(), with);
  return true;
}

// Whether the file already imports the module, and where its first "import (" declaration
// starts (npos for none). The file's syntax decides, not a search of its text: a column named
// like the module has the tag `json:"vantrex"`, and a table comment may read "import (x)".
struct ImportSite {
  bool imported = false;
  std::size_t block = std::string::npos;
};

// The parse of the text is the scanner's, which succeeded.
ImportSite importSiteOf(const ColsStep& step, const golang::File& file, const std::string& text) {
  ImportSite site;
  const golang::LineIndex lines(text);
  for (const golang::ImportSpec& spec : file.imports) {
    const std::string& as = spec.name.empty() && !step.aliased ? "vantrex" : spec.name;
    site.imported |= spec.path == step.module && as == "vantrex";
  }
  for (const golang::GenDecl& decl : file.gen_decls) {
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
void insertModuleImport(std::string& text, const ImportSite& site, const ColsStep& step) {
  if (site.block != std::string::npos) {
    text.insert(site.block + 8, "\n\t" + step.quoted_module);
    return;
  }
  const std::string clause = "package " + step.package_name;
  replaceFirst(text, clause, clause + "\n\nimport " + step.quoted_module);
}

// Read, scan, check, extend and rewrite one model file. Scan failures only warn: one broken
// file must not keep the other models from their blocks.
base::Status extendModelFile(const ColsStep& step, const base::Dir& dir, const std::string& name) {
  auto text = dir.Read(name);
  if (!text) {
    base::WriteStderr(ColsWarning(name, text.error().message()));
    return {};
  }
  const ColsEdit edit = ExtendModelText(step, name, *text);
  if (!edit.warning.empty()) base::WriteStderr(edit.warning);
  if (!edit.extended) return {};
  if (!edit.formatted) return edit.formatted;
  if (auto written = dir.WriteAtomic(name, *text, 0644); !written) return written;
  base::WriteStdout("Cols: " + name + "\n");
  return {};
}

}  // namespace

bool ColsStep::Visits(const base::DirEntry& entry) const {
  if (!enabled || entry.is_dir || !entry.name.ends_with(".go")) return false;
  const std::string_view base = std::string_view(entry.name).substr(0, entry.name.size() - 3);
  return pattern.Match(base) || generated.contains(base);
}

base::Result<ColsStep> PrepareColsStep(const GenConfig& cfg, const RunLayout& layout) {
  const std::string& dir = layout.OutputDir;
  if (!cfg.Descriptors) {
    auto none = base::Regex::Compile("$^");
    if (!none) return base::Fail(none.error());
    ColsStep step{dir, "", "", layout.PackageName, std::move(*none)};
    step.enabled = false;
    return step;
  }
  if (!layout.GoMod) return base::Fail(layout.GoMod.error());
  if (!layout.Module) return base::Fail(layout.Module.error());
  if (!layout.ColsPattern) return base::Fail(layout.ColsPattern.error());
  std::string path = layout.DescriptorImport.empty() ? *layout.Module : layout.DescriptorImport;
  std::string spec = DescriptorImportSpec(path, layout.DescriptorName);
  ColsStep step{dir, std::move(path), std::move(spec), layout.PackageName, *layout.ColsPattern};
  step.aliased = !layout.DescriptorName.empty() && layout.DescriptorName != "vantrex";
  step.generated = layout.FileNames;
  if (cfg.Gofmt) {
    auto gofmt = gofmtOfToolchain();
    if (!gofmt) return base::Fail(gofmt.error());
    step.gofmt = std::move(*gofmt);
  }
  return step;
}

std::string ColsWarning(const std::string& name, const std::string& reason) {
  return "warning: skipping cols for " + name + ": " + reason + "\n";
}

// The scan comes before the block check, so a file that has a block but no longer parses is
// warned about too.
ColsEdit ExtendModelText(const ColsStep& step, const std::string& name, std::string& text) {
  const std::string path = step.dir + "/" + name;
  auto file = golang::ParseFile(path, text);
  if (!file) return ColsEdit{ColsWarning(name, file.error().message()), false};
  const std::optional<structInfo> scanned = ScanParsedModel(*file, path);
  if (!scanned || scanned->Fields.empty()) return {};
  if (text.find(kBlockMark) != std::string::npos) return {};
  const ImportSite site = importSiteOf(step, *file, text);
  if (!site.imported) insertModuleImport(text, site, step);
  text += generateColsVarBlock(*scanned);
  if (step.gofmt.empty()) return ColsEdit{"", true, {}};
  auto formatted = golang::Gofmt(step.gofmt, path, text);
  if (!formatted) return ColsEdit{"", true, base::Wrap("cannot format " + path, formatted.error())};
  text = std::move(*formatted);
  return ColsEdit{"", true, {}};
}

base::Status generateCols(const GenConfig& cfg, const RunLayout& layout) {
  auto dir = OutDir(layout);
  if (!dir) return base::Fail(dir.error());
  auto entries = dir->List();
  if (!entries) return base::Fail(entries.error());
  auto step = PrepareColsStep(cfg, layout);
  if (!step) return base::Fail(step.error());
  for (const base::DirEntry& entry : *entries) {
    if (!step->Visits(entry)) continue;
    if (auto extended = extendModelFile(*step, *dir, entry.name); !extended) return extended;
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

base::Result<std::string> ReadGoMod(const std::string& gomod) {
  // Not the tool's own file, and the go command opens it too: one that could block (a FIFO),
  // stream for ever (a device) or fill the memory is refused before anything runs go.
  return base::ReadOutsideFile(gomod, kMaxGoModBytes, base::Links::kFollow);
}

base::Result<std::string> ModulePathIn(std::string_view content, const std::string& gomod) {
  for (const std::string_view piece : base::Split(content, '\n')) {
    const std::string_view line = base::TrimSpace(piece);
    if (line.starts_with("module ")) return std::string(base::TrimSpace(line.substr(7)));
  }
  return base::Fail("module directive not found in " + gomod);
}

base::Result<std::string> readModulePath(const std::string& gomod) {
  auto content = ReadGoMod(gomod);
  if (!content) return base::Fail(content.error());
  return ModulePathIn(*content, gomod);
}

}  // namespace vantrex
