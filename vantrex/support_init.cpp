// -init; see support_init.hpp.
#include "vantrex/support_init.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/quote.hpp"
#include "vantrex/descriptor_package.hpp"
#include "vantrex/gencols.hpp"

namespace vantrex {
namespace {

constexpr const char* kFieldFile = "field.go";

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The package a directory's Go files declare; "" when they declare none, nullopt when they
// cannot be one package that the blocks import (a program, or several packages).
base::Result<std::optional<std::string>> importableName(const std::string& dir,
                                                        bool& declares_field) {
  auto found = ReadPackageDeclarations(dir);
  if (!found) return base::Fail("-init: " + found.error().message());
  declares_field = found->declares_field;
  if (found->packages.empty()) return std::optional<std::string>{""};
  if (found->packages.size() > 1 || found->packages.begin()->first == "main") {
    return std::optional<std::string>{};
  }
  return std::optional<std::string>{found->packages.begin()->first};
}

}  // namespace

std::string SupportFileFor(const std::string& package_name) {
  std::string text(SupportSource());
  for (const std::string clause : {"// Package vantrex ", "package vantrex\n"}) {
    const std::size_t at = text.find(clause);
    if (at == std::string::npos) continue;
    std::string renamed = clause;
    renamed.replace(renamed.find("vantrex"), 7, package_name);
    text.replace(at, clause.size(), renamed);
  }
  return text;
}

std::string StarterProjectFile(const std::string& descriptors_package) {
  const std::string package_line =
      descriptors_package.empty()
          ? "# package = \"example.com/you/app/internal/vantrex\"  # default: the module root\n"
          : "package = " + base::GoQuote(descriptors_package) +
                "   # where field.go is (-init put it there)\n";
  return "# vantrex's project file: the settings a team shares. Every key is optional; a value\n"
         "# given on the command line wins over the file. Paths are relative to this file's\n"
         "# directory. The DSN never goes here: give it with -dsn, the DSN variable or .env.\n"
         "\n"
         "# out = \"./app/model/dbmodel\"   # as -out\n"
         "# pkg = \"dbmodel\"               # as -pkg\n"
         "# filter = \"(users|orders)\"     # as -filter: batch mode\n"
         "# schema = \"public\"             # PostgreSQL: the schema to read\n"
         "\n"
         "[types]                         # by catalogue type; the longest matching key wins\n"
         "# \"decimal\" = \"github.com/shopspring/decimal.Decimal\"\n"
         "# \"bigint unsigned\" = \"uint64\"\n"
         "\n"
         "[columns]                       # by table.column; wins over [types]\n"
         "# \"orders.total\" = \"github.com/shopspring/decimal.Decimal\"\n"
         "\n"
         "[fields]\n"
         "# integers = \"exact\"            # int8 ... uint64 by the column's size\n"
         "# nullable = \"sql\"              # database/sql's null types instead of pointers\n"
         "# json = \"camel\"                # json keys: \"column\", \"camel\" or \"snake\"\n"
         "# enums = \"types\"               # ENUM columns as string types, a constant per label\n"
         "\n"
         "[relations]                     # associations from the foreign keys between the tables\n"
         "# belongs_to = true\n"
         "# has_many = true\n"
         "# has_one = true\n"
         "\n"
         "[descriptors]                   # the package of field.go, which the blocks import\n" +
         package_line +
         "# enabled = true                # false: no descriptor blocks\n"
         "\n"
         "[format]\n"
         "# gofmt = true                  # finished files formatted by the toolchain's gofmt\n";
}

base::Result<InitPlan> PlanInit(const std::string& work_dir, const std::string& config) {
  auto gomod = findGoMod(work_dir);
  if (!gomod) {
    return base::Fail("-init: " + gomod.error().message() +
                      ": run it inside your Go module (go mod init makes one)");
  }
  auto content = ReadGoMod(*gomod);
  if (!content) return base::Fail("-init: cannot read go.mod: " + content.error().message());
  auto module = ModulePathIn(*content, *gomod);
  if (!module) return base::Fail("-init: " + module.error().message());
  InitPlan plan;
  plan.module = *module;
  const std::string root = base::DirName(*gomod);
  plan.package_dir = root;
  bool declares_field = false;
  auto name = importableName(root, declares_field);
  if (!name) return base::Fail(name.error());
  std::string import_path = *module;
  if (!*name) {
    // The root is a program: the blocks import a package of their own below it.
    plan.package_dir = root + "/vantrex";
    import_path = *module + "/vantrex";
    name = importableName(plan.package_dir, declares_field);
    if (!name) return base::Fail(name.error());
    if (!*name) {
      return base::Fail("-init: the module root is package main and " + plan.package_dir +
                        " is no package the blocks can import: name one in vantrex.toml "
                        "([descriptors] package) and add field.go there");
    }
    struct stat st {};
    plan.new_dir = ::lstat(plan.package_dir.c_str(), &st) != 0;
    if (!plan.new_dir && !S_ISDIR(st.st_mode)) {
      return base::Fail("-init: " + plan.package_dir + " is not a directory");
    }
  }
  plan.package_name = (*name)->empty() ? "vantrex" : **name;
  plan.field_path = plan.package_dir + "/" + kFieldFile;
  plan.config_path = config.empty() ? root + "/vantrex.toml" : config;
  std::vector<std::string> taken;
  for (const std::string* path : {&plan.field_path, &plan.config_path}) {
    if (exists(*path)) taken.push_back(*path);
  }
  if (!taken.empty()) {
    std::string list;
    for (const std::string& path : taken) list += (list.empty() ? "" : " and ") + path;
    return base::Fail("-init writes only new files, and " + list +
                      (taken.size() == 1 ? " exists" : " exist") + ": nothing was written (move " +
                      (taken.size() == 1 ? "it" : "them") + " away to start afresh)");
  }
  if (declares_field) {
    return base::Fail("-init: the package " + base::GoQuote(import_path) + " (" + plan.package_dir +
                      ") already declares a type Field: nothing was written");
  }
  plan.field_text = SupportFileFor(plan.package_name);
  plan.config_text = StarterProjectFile(plan.package_dir == root ? "" : import_path);
  return plan;
}

base::Result<std::vector<std::string>> WriteInit(const InitPlan& plan) {
  std::vector<std::string> written;
  auto undo = [&](const base::Error& error) -> base::Result<std::vector<std::string>> {
    for (const std::string& path : written) ::unlink(path.c_str());
    if (plan.new_dir) ::rmdir(plan.package_dir.c_str());
    return base::Fail("-init: " + error.message() + ": nothing was written");
  };
  // The new directory is made here, never one that a link in its place would send elsewhere.
  if (plan.new_dir && ::mkdir(plan.package_dir.c_str(), 0755) != 0) {
    return base::Fail("-init: " + base::PathError("mkdir", plan.package_dir, errno).message() +
                      ": nothing was written");
  }
  for (const auto& [path, text] : {std::pair{&plan.field_path, &plan.field_text},
                                   std::pair{&plan.config_path, &plan.config_text}}) {
    if (auto s = base::WriteNewFile(*path, *text, 0644); !s) return undo(s.error());
    written.push_back(*path);
  }
  return written;
}

}  // namespace vantrex
