// The project file; see project_file.hpp.
#include "cmd/vantrex/project_file.hpp"

#include <sys/stat.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/outside_file.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "cmd/vantrex/toml_bounds.hpp"
#include "vantrex/gen_config.hpp"
#include "vantrex/gencols.hpp"

namespace cli {
namespace {

// A project file is a screenful of settings; anything near this is not one.
constexpr std::size_t kMaxProjectFileBytes = 256 << 10;

// The entries of a table in the order the file writes them (toml++ keeps them by key), so that
// the first mistake reported is the first one in the file.
std::vector<std::pair<const toml::key*, const toml::node*>> inFileOrder(const toml::table& table) {
  // The pointers refer into table, so the list must not outlive it.
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(&key, &node);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const toml::source_position& x = a.first->source().begin;
    const toml::source_position& y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return entries;
}

// What a walk over a table does with each entry; the first failure stops the walk.
using EntryHandler = std::function<base::Status(const toml::key&, const toml::node&)>;

// Hands every entry of table to handle in file order, up to the first failure.
base::Status eachEntry(const toml::table& table, const EntryHandler& handle) {
  for (const auto& [key, node] : inFileOrder(table)) {
    if (auto status = handle(*key, *node); !status) return status;
  }
  return {};
}

class Reader {
 public:
  Reader(const std::string& path, ProjectFile& file) : path_(path), file_(file) {}

  base::Status Read(const toml::table& root) {
    auto read = eachEntry(root, [&](const toml::key& key, const toml::node& node) {
      const std::string name(key.str());
      base::Status status;
      if (name == "out") {
        status = text(key, node, file_.out);
        file_.out_at = positionOf(node);
      } else if (name == "pkg") {
        status = text(key, node, file_.pkg);
        file_.pkg_at = positionOf(node);
        if (status) {
          if (auto inside = vantrex::CheckPkgPath(*file_.pkg); !inside) {
            status = fail(node.source(),
                          "pkg " + base::GoQuote(*file_.pkg) + ": " + inside.error().message());
          }
        }
      } else if (name == "filter") {
        status = filter(key, node);
      } else if (name == "schema") {
        status = text(key, node, file_.schema);
      } else if (name == "types") {
        status = overrides(key, node, false);
      } else if (name == "columns") {
        status = overrides(key, node, true);
      } else if (name == "fields") {
        status = fields(key, node);
      } else if (name == "relations") {
        status = relations(key, node);
      } else if (name == "descriptors") {
        status = descriptors(key, node);
      } else if (name == "format") {
        status = format(key, node);
      } else if (name == "dsn" || name == "DSN") {
        status = fail(key.source(),
                      "the DSN is not read from the project file: give it with -dsn, the DSN "
                      "variable or .env, so that no secret is shared with the file");
      } else {
        status = unknown(key, "");
      }
      return status;
    });
    if (!read) return read;
    // Packages of one name, or under a name the model files use, are imported under aliases.
    tabulen::NameImports(file_.fields);
    return {};
  }

 private:
  base::Status fail(const toml::source_region& at, const std::string& message) const {
    return base::Fail(path_ + ":" + std::to_string(at.begin.line) + ":" +
                      std::to_string(at.begin.column) + ": " + message);
  }

  static FilePosition positionOf(const toml::node& node) {
    return {node.source().begin.line, node.source().begin.column};
  }

  // An empty table name stands for the top level, where the message ends after the key.
  base::Status unknown(const toml::key& key, const std::string& table) const {
    return fail(key.source(), "unknown key " + base::GoQuote(std::string(key.str())) +
                                  (table.empty() ? "" : " in [" + table + "]"));
  }

  // The names of settings as the user reads them: "out", "[fields] nullable".
  static std::string named(const std::string& table, const toml::key& key) {
    return table.empty() ? std::string(key.str()) : "[" + table + "] " + std::string(key.str());
  }

  base::Result<std::string> string(const std::string& table, const toml::key& key,
                                   const toml::node& node) const {
    const auto* value = node.as_string();
    // The node's type must match, with no conversion: pkg = 5 is a mistake, not the text "5".
    if (value == nullptr)
      return base::Fail(fail(node.source(), named(table, key) + " must be a string").error());
    return value->get();
  }

  base::Result<bool> boolean(const std::string& table, const toml::key& key,
                             const toml::node& node) const {
    const auto* value = node.as_boolean();
    if (value == nullptr)
      return base::Fail(fail(node.source(), named(table, key) + " must be true or false").error());
    return value->get();
  }

  // The section's entries, each handed to handle in file order, up to the first failure.
  base::Status section(const toml::key& key, const toml::node& node,
                       const EntryHandler& handle) const {
    // An inline table passes as well, so fields = { json = "camel" } reads like a [fields]
    // section.
    const auto* t = node.as_table();
    if (t == nullptr) return fail(node.source(), std::string(key.str()) + " must be a table");
    return eachEntry(*t, handle);
  }

  // Assigns into only after both checks, so a setting that was read holds non-empty text, and one
  // absent from the file stays nullopt.
  base::Status text(const toml::key& key, const toml::node& node,
                    std::optional<std::string>& into) const {
    auto value = string("", key, node);
    if (!value) return base::Fail(value.error());
    if (value->empty()) return fail(node.source(), std::string(key.str()) + " must not be empty");
    into = std::move(*value);
    return {};
  }

  base::Status filter(const toml::key& key, const toml::node& node) {
    if (auto s = text(key, node, file_.filter); !s) return s;
    // The expression is compiled here just to report a mistake at its place in the file; the
    // setting itself stays text.
    if (auto re = vantrex::CompileTableFilter(*file_.filter); !re) {
      return fail(node.source(), re.error().message());
    }
    return {};
  }

  base::Status overrides(const toml::key& key, const toml::node& node, bool by_column) {
    const std::string name = by_column ? "columns" : "types";
    auto& into = by_column ? file_.fields.Columns : file_.fields.Types;
    return section(key, node, [&](const toml::key& entry, const toml::node& value) -> base::Status {
      std::string match(entry.str());
      if (by_column &&
          (match.find('.') == std::string::npos || match.front() == '.' || match.back() == '.')) {
        return fail(entry.source(), "[columns] key " + base::GoQuote(match) +
                                        " must name a column as table.column");
      }
      if (!by_column) {
        match = base::AsciiLower(match);
        if (match.empty()) return fail(entry.source(), "[types] key must not be empty");
      }
      auto parsed = overrideOf(name, entry, value);
      if (!parsed) return base::Fail(parsed.error());
      if (!into.emplace(match, *parsed).second) {
        return fail(entry.source(), "[types] key " + base::GoQuote(match) +
                                        " is given twice (keys are compared in lower case)");
      }
      if (by_column) file_.column_lines[match] = entry.source().begin.line;
      return {};
    });
  }

  // A type as "path.Name", or as the explicit form { import = "...", package = "...", type =
  // "...", pointer = true } for a package whose path does not imply its name.
  base::Result<tabulen::TypeOverride> overrideOf(const std::string& table, const toml::key& key,
                                                 const toml::node& node) const {
    if (const auto* form = node.as_table()) return explicitOverride(table, key, *form);
    auto type = string(table, key, node);
    if (!type) return base::Fail(type.error());
    auto parsed = tabulen::ParseTypeOverride(*type);
    if (!parsed) return base::Fail(fail(node.source(), parsed.error().message()).error());
    return parsed;
  }

  base::Result<tabulen::TypeOverride> explicitOverride(const std::string& table,
                                                       const toml::key& key,
                                                       const toml::table& form) const {
    std::string import, package, type;
    bool pointer = false;
    bool has_type = false;
    auto read = eachEntry(form, [&](const toml::key& entry, const toml::node& value) {
      const std::string name(entry.str());
      if (name == "pointer") {
        auto flag = boolean(table, entry, value);
        if (!flag) return base::Status(base::Fail(flag.error()));
        pointer = *flag;
        return base::Status{};
      }
      std::string* into = name == "import"    ? &import
                          : name == "package" ? &package
                          : name == "type"    ? &type
                                              : nullptr;
      if (into == nullptr) {
        return fail(entry.source(), "unknown key " + base::GoQuote(name) + " in the type of " +
                                        base::GoQuote(std::string(key.str())) +
                                        " (import, package, type, pointer)");
      }
      auto text = string(table, entry, value);
      if (!text) return base::Status(base::Fail(text.error()));
      *into = std::move(*text);
      has_type = has_type || name == "type";
      return base::Status{};
    });
    if (!read) return base::Fail(read.error());
    if (!has_type) {
      return base::Fail(fail(form.source(), "the type of " + base::GoQuote(std::string(key.str())) +
                                                " names no type: add type = \"Name\"")
                            .error());
    }
    auto parsed = tabulen::ExplicitTypeOverride(import, package, type, pointer);
    if (!parsed) return base::Fail(fail(form.source(), parsed.error().message()).error());
    return parsed;
  }

  // Sets index to the position of the value in allowed and leaves it alone on failure. The callers
  // cast it to an enum, so the order of the list is part of the contract.
  base::Status choice(const std::string& table_name, const toml::key& key, const toml::node& node,
                      const std::vector<std::string>& allowed, std::size_t& index) const {
    auto value = string(table_name, key, node);
    if (!value) return base::Fail(value.error());
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      if (*value == allowed[i]) {
        index = i;
        return {};
      }
    }
    std::string list;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      // Two choices read "default" or "exact"; three read "column", "camel" or "snake".
      list += (i == 0 ? "" : i + 1 == allowed.size() ? " or " : ", ") + base::GoQuote(allowed[i]);
    }
    return fail(node.source(), named(table_name, key) + " must be " + list);
  }

  base::Status fields(const toml::key& key, const toml::node& node) {
    return section(key, node, [&](const toml::key& entry, const toml::node& value) {
      const std::string name(entry.str());
      std::size_t index = 0;
      base::Status status;
      if (name == "integers") {
        status = choice("fields", entry, value, {"default", "exact"}, index);
        file_.fields.Integers = static_cast<tabulen::IntegerStyle>(index);
      } else if (name == "nullable") {
        status = choice("fields", entry, value, {"pointer", "sql"}, index);
        file_.fields.Nullable = static_cast<tabulen::NullableStyle>(index);
      } else if (name == "json") {
        status = choice("fields", entry, value, {"column", "camel", "snake"}, index);
        file_.fields.Json = static_cast<tabulen::JsonStyle>(index);
      } else if (name == "enums") {
        status = choice("fields", entry, value, {"strings", "types"}, index);
        file_.fields.Enums = static_cast<tabulen::EnumStyle>(index);
      } else {
        status = unknown(entry, "fields");
      }
      return status;
    });
  }

  base::Status relations(const toml::key& key, const toml::node& node) {
    tabulen::RelationOptions& into = file_.fields.Relations;
    return section(key, node, [&](const toml::key& entry, const toml::node& value) -> base::Status {
      const std::string name(entry.str());
      bool* flag = name == "belongs_to" ? &into.BelongsTo
                   : name == "has_many" ? &into.HasMany
                   : name == "has_one"  ? &into.HasOne
                                        : nullptr;
      if (flag == nullptr) return unknown(entry, "relations");
      auto on = boolean("relations", entry, value);
      if (!on) return base::Fail(on.error());
      *flag = *on;
      return {};
    });
  }

  base::Status descriptors(const toml::key& key, const toml::node& node) {
    return section(key, node, [&](const toml::key& entry, const toml::node& value) -> base::Status {
      const std::string name(entry.str());
      if (name == "package") {
        auto path = string("descriptors", entry, value);
        if (!path) return base::Fail(path.error());
        // The path is checked by making a type of it: "a/b/field" is parsed as "a/b/field.Field",
        // under the same rules as the overrides. The parsed type itself is not used.
        if (!tabulen::ParseTypeOverride(*path + ".Field")) {
          return fail(value.source(), "[descriptors] package " + base::GoQuote(*path) +
                                          " is not a Go import path that ends in a package name");
        }
        file_.descriptor_package = std::move(*path);
      } else if (name == "enabled") {
        auto enabled = boolean("descriptors", entry, value);
        if (!enabled) return base::Fail(enabled.error());
        file_.descriptors = *enabled;
      } else {
        return unknown(entry, "descriptors");
      }
      return {};
    });
  }

  base::Status format(const toml::key& key, const toml::node& node) {
    return section(key, node, [&](const toml::key& entry, const toml::node& value) -> base::Status {
      // gofmt is the one key of this section, so anything else is refused before its value is
      // looked at.
      if (entry.str() != "gofmt") return unknown(entry, "format");
      auto gofmt = boolean("format", entry, value);
      if (!gofmt) return base::Fail(gofmt.error());
      file_.gofmt = *gofmt;
      return {};
    });
  }

  const std::string& path_;
  ProjectFile& file_;
};

// The directory of the file at path (relative to the working directory), as the kernel finds
// it: "../team/vantrex.toml" through a linked directory names the link's target.
base::Result<std::string> directoryOf(const std::string& path) {
  auto abs = base::AbsPath(base::DirName(path));
  if (!abs) return base::Fail(abs.error());
  char* real = ::realpath(abs->c_str(), nullptr);
  if (real == nullptr) return base::Fail(base::PathError("realpath", *abs, errno));
  std::string dir(real);
  std::free(real);
  return dir;
}

}  // namespace

base::Result<ProjectFile> ParseProjectFile(std::string_view text, const std::string& path) {
  ProjectFile file;
  file.path = path;
  // The parser recurses as deep as the file nests: bounded first, so that no file crashes it.
  if (auto bounded = CheckTomlBounds(text, path); !bounded) return base::Fail(bounded.error());
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    const auto& at = error.source().begin;
    return base::Fail(path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                      ": " + std::string(error.description()));
  }
  if (auto read = Reader(path, file).Read(root); !read) return base::Fail(read.error());
  return file;
}

base::Result<std::optional<ProjectFile>> LoadProjectFile(const std::string& explicit_path) {
  std::string path = explicit_path;
  base::Links links = base::Links::kFollow;  // a file the user names may be a link they made
  if (path.empty()) {
    auto cwd = base::WorkingDir();
    if (!cwd) return std::optional<ProjectFile>{};
    auto gomod = vantrex::findGoMod(*cwd);
    if (!gomod) return std::optional<ProjectFile>{};
    path = base::JoinPath(base::DirName(*gomod), kProjectFileName);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<ProjectFile>{};
    // The way out goes with the refusal: a link the user made is read when they name it.
    if (S_ISLNK(st.st_mode)) {
      return base::Fail(path + " is a symbolic link: name it with -config to read it");
    }
    links = base::Links::kRefuse;
  }
  auto text = base::ReadOutsideFile(path, kMaxProjectFileBytes, links);
  if (!text) return base::Fail(text.error());
  auto file = ParseProjectFile(*text, path);
  if (!file) return base::Fail(file.error());
  auto dir = directoryOf(path);
  if (!dir) return base::Fail(dir.error());
  file->dir = std::move(*dir);
  return std::optional<ProjectFile>{std::move(*file)};
}

}  // namespace cli
