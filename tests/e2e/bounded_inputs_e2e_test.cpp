// What the run reads of the user's module before anything connects, through the built binary:
// a go.mod that would block (a FIFO), stream for ever (a link to /dev/zero) or fill the memory,
// a project file nested deep enough to overflow the parser's stack, and a descriptor package
// larger than the check reads. Each is a clear error, status 1, nothing changed, and no server
// is needed: the run stops before it dials.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "e2e_util.hpp"
#include "tree_dump.hpp"

namespace {

constexpr const char* kStartLine =
    "vantrex.Column(dbmodel.PsModuleShop.IDModule): ps_module_shop.id_module\n";

std::string dotted(int parts) {
  std::string key = "a";
  for (int i = 1; i < parts; ++i) key += ".a";
  return key;
}

std::string supportFile() { return e2e::ReadAll(std::string(VANTREX_SOURCE_DIR) + "/field.go"); }

// Nothing listens on port 1: a run that got as far as dialling would say so.
e2e::Outcome run(const e2e::ScratchDir& dir) {
  auto env = e2e::BaseEnv();
  env.push_back("DSN=vantrex:x@tcp(127.0.0.1:1)/none");
  return e2e::RunVantrex({"-filter", "orders"}, dir.path(), env);
}

TEST(BoundedInputs, AGoModThatCannotBeReadStopsTheRunBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::function<void(const std::string& gomod)> make;
    std::string why;  // after the path
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       " is not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
       " is not a regular file"},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
       " is not a regular file"},
      {"larger than the limit",
       [](const std::string& p) {
         std::ofstream(p) << "module example.com/big\n\n" << std::string(4 << 20, '\n');
       },
       " is larger than 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    dir.Write("field.go", supportFile());
    c.make(dir.path() + "/go.mod");
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = run(dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kStartLine);
    const std::string error =
        "failed to clean output dir: cannot read go.mod: " + dir.path() + "/go.mod" + c.why;
    EXPECT_TRUE(std::regex_search(o.err, e2e::RecordPrefix())) << o.err;
    EXPECT_TRUE(o.err.ends_with("ERROR failed to generate models error=\"" + error + "\"\n"))
        << o.err;
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

TEST(BoundedInputs, AProjectFileTooDeepForTheParserIsAnErrorOfTheFile) {
  const struct {
    const char* name;
    std::string toml;
    std::string want;  // after "error: <path>:"
  } cases[] = {
      {"a dotted key of 40,000 parts in 80 KB", dotted(40000) + " = 1\n",
       "1:1: key longer than 4096 bytes"},
      {"a table header of 65 parts", "[fields]\n[" + dotted(65) + "]\n",
       "2:1: nested more than 64 levels deep (each part of a table header or dotted key, each "
       "array and each inline table is one level)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    dir.Write("go.mod", "module example.com/deep\n\ngo 1.22\n");
    dir.Write("field.go", supportFile());
    dir.Write("vantrex.toml", c.toml);
    const std::string before = tree_dump::Dump(dir.path());
    const e2e::Outcome o = run(dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kStartLine);
    EXPECT_EQ(o.err, "error: " + dir.path() + "/vantrex.toml:" + c.want + "\n");
    EXPECT_EQ(tree_dump::Dump(dir.path()), before);
  }
}

// The check reads at most 64 MiB of a package's Go files and keeps only the declarations it
// needs: one more file of a package that holds that much already is refused, and a file
// beyond 4 MiB is refused alone. (Time and memory over a package of 200 large files are
// measured by bench/inputs_bench.)
TEST(BoundedInputs, ADescriptorPackageLargerThanTheCheckReadsIsRefused) {
  // Most of each file is one comment, which the parser passes over quickly.
  const std::string big = "package vantrex\n\n/*" + std::string((4 << 20) - 64, 'x') + "*/\n";
  const struct {
    const char* name;
    int files;
    std::string text;
    std::string why;
  } cases[] = {
      {"more than 64 MiB in all", 17, big, " holds more than 67108864 bytes of Go files"},
      {"one file beyond 4 MiB", 1, big + std::string(64, '\n'),
       " cannot be read: DIR/big0.go is larger than 4194304 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::ScratchDir dir;
    dir.Write("go.mod", "module example.com/large\n\ngo 1.22\n");
    dir.Write("field.go", supportFile());
    for (int i = 0; i < c.files; ++i) dir.Write("big" + std::to_string(i) + ".go", c.text);
    const std::string before = tree_dump::Times(dir.path());
    const e2e::Outcome o = run(dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kStartLine);
    std::string why = c.why;
    if (auto at = why.find("DIR"); at != std::string::npos) why.replace(at, 3, dir.path());
    EXPECT_EQ(o.err,
              "error: descriptor package \"example.com/large\" (" + dir.path() + ")" + why + "\n");
    EXPECT_EQ(tree_dump::Times(dir.path()), before);
  }
}

}  // namespace
