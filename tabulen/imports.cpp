// Import fix-up; see imports.hpp.
#include "tabulen/imports.hpp"

#include <algorithm>

#include "golang/line_index.hpp"
#include "golang/parser.hpp"

namespace tabulen {
namespace {

// The name an import is referred to by: its alias, else the name its path implies.
std::string packageNameOf(const golang::ImportSpec& spec) {
  if (!spec.name.empty()) return spec.name;
  return PackageNameOf(spec.path);
}

// A dot in the first path element marks a path as outside the standard library: "net/http" gives
// "net" and counts as standard, "gorm.io/gorm" gives "gorm.io" and doesn't. Without a slash the
// whole path is tested.
bool isStandardLibrary(const std::string& path) {
  const std::string_view first = std::string_view(path).substr(0, path.find('/'));
  return first.find('.') == std::string_view::npos;
}

}  // namespace

std::vector<GoImport> UsedImports(const golang::File& file) {
  std::vector<GoImport> used;
  for (const auto& spec : file.imports) {
    const std::string name = packageNameOf(spec);
    // Blank and dot imports are kept: they are used without a qualifier.
    if (name == "_" || name == "." || file.qualifiers.contains(name)) {
      used.emplace_back(spec.name, spec.path);
    }
  }
  return used;
}

std::string ArrangeImports(std::vector<GoImport> imports) {
  if (imports.empty()) return "";
  std::sort(imports.begin(), imports.end());
  imports.erase(std::unique(imports.begin(), imports.end()), imports.end());
  std::string std_group, other_group;
  for (const auto& import : imports) {
    const std::string name = import.Name.empty() ? "" : import.Name + " ";
    (isStandardLibrary(import.Path) ? std_group : other_group)
        .append("\t" + name + "\"" + import.Path + "\"\n");
  }
  const char* gap = !std_group.empty() && !other_group.empty() ? "\n" : "";
  return "import (\n" + std_group + gap + other_group + ")";
}

std::string RewriteImports(std::string_view src, const golang::File& file) {
  const golang::LineIndex lines(src);
  std::string out;
  std::size_t copied = 0;
  bool placed = false;
  for (const auto& decl : file.gen_decls) {
    if (decl.kind != golang::GenDecl::Kind::Import) continue;
    const std::size_t begin = lines.Offset(decl.pos);
    const std::size_t end = lines.Offset(decl.end);
    if (begin < copied || end < begin) continue;
    out.append(src.substr(copied, begin - copied));
    if (!placed) out.append(ArrangeImports(UsedImports(file)));
    placed = true;
    copied = end;
  }
  out.append(src.substr(copied));
  return out;
}

base::Result<FixedImports> FixImports(const std::string& path, std::string_view src) {
  return FixImports(path, src, golang::QueryGoEnv());
}

base::Result<FixedImports> FixImports(const std::string& path, std::string_view src,
                                      const base::Result<golang::GoEnv>& env) {
  if (!env) return base::Fail(env.error());
  auto parsed = golang::ParseFile(path, src);
  if (!parsed) return base::Fail(parsed.error());
  FixedImports fixed;
  fixed.text = RewriteImports(src, *parsed);
  fixed.parsed = std::move(*parsed);
  fixed.env = *env;
  return fixed;
}

}  // namespace tabulen
