#include "tabulen/generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.hpp"
#include "tests/tabulen/generator_fixture.hpp"
#include "tests/tabulen/model_fixture.hpp"

namespace tabulen {
namespace {

using fixture::Field;
using fixture::Model;
using testing::HasSubstr;

const std::string kGolden = std::string(VANTREX_SOURCE_DIR) + "/tests/tabulen/testdata/api";

TEST(GeneratorConfigTest, RevisedSettingsAndDerivedPaths) {
  const std::string cwd = base::WorkingDir().value();
  struct Case {
    const char* name;
    std::string out, pkg;
    std::string want_out, want_pkg, want_dir;
  };
  const Case cases[] = {
      {"defaults", "./app/model/dbmodel", "dbmodel", cwd + "/app/model/dbmodel", "dbmodel",
       cwd + "/app/model/dbmodel"},
      {"trailing slash", "./gen/dbmodel/", "dbmodel", cwd + "/gen/dbmodel", "dbmodel",
       cwd + "/gen/dbmodel"},
      {"other package is a sibling", "./gen/models", "dbmodel", cwd + "/gen/models", "dbmodel",
       cwd + "/gen/dbmodel"},
      {"blank package", "gen/x", "   ", cwd + "/gen/x", "model", cwd + "/gen/model"},
      {"package path", "/abs/out/../o", "internal/models/", "/abs/o", "models",
       cwd + "/internal/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = fixture::MakeGenerator(Config{c.out, c.pkg});
    EXPECT_EQ(g->config().OutPath, c.want_out);
    EXPECT_EQ(g->PackageName(), c.want_pkg);
    EXPECT_EQ(g->ModelDir().value_or("?"), c.want_dir);
  }
  EXPECT_GE(WorkerLimit(), 1);
}

class GeneratorTest : public fixture::ScratchTest {};

TEST_F(GeneratorTest, NothingRegisteredWritesNothing) {
  auto g = fixture::MakeGenerator(config());
  auto o = fixture::Capture([&] { return g->Execute(); });
  EXPECT_EQ(o.stop, "");
  EXPECT_EQ(fixture::Unstamped(o.err),
            (std::vector<std::string>{"Start generating code.", "Generate code done."}));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/app"));
}

// Models as the mapping makes them, one per import shape, with every kind of comment.
std::vector<ModelMeta> importShapes() {
  return {
      Model("plain", {Field("id", "int32", "", {{"primaryKey", ""}}),
                      Field("name", "*string", "single line", {{"comment", "single line"}}),
                      Field("data", "[]byte"), Field("bits", "*[]uint8")}),
      Model("time_only", {Field("id", "int64"), Field("at", "*time.Time", "when\n  it was")},
            "first line\nsecond line"),
      Model("soft_only", {Field("id", "int32"), Field("deleted_at", "gorm.DeletedAt")}),
      Model("soft_and_time",
            {Field("größe", "float64", "数量 */ ende\nzwei"), Field("created_at", "time.Time"),
             Field("deleted_at", "gorm.DeletedAt")},
            "Übersicht"),
  };
}

TEST_F(GeneratorTest, WritesGofmtCleanFilesForEveryImportShape) {
  auto g = fixture::MakeGenerator(config());
  for (auto& m : importShapes()) g->Register(m);
  // An existing file is replaced but keeps its mode.
  std::filesystem::create_directories(modelDir());
  fixture::Capture([&] { (void)base::WriteFileAtomic(modelDir() + "/plain.gen.go", "old", 0600); });

  auto o = fixture::Capture([&] { return g->Execute(); });
  ASSERT_EQ(o.stop, "") << o.out;
  const std::vector<std::string> files = {"plain.gen.go", "soft_and_time.gen.go",
                                          "soft_only.gen.go", "time_only.gen.go"};
  EXPECT_EQ(filesIn(modelDir()), files);
  fixture::ExpectGolden(modelDir(), kGolden, files);
  EXPECT_EQ(fixture::GofmtList(modelDir()), "");

  const std::string d = modelDir();
  EXPECT_EQ(fixture::Sorted(fixture::Unstamped(o.err)),
            (std::vector<std::string>{
                "Generate code done.", "Start generating code.",
                "generate model file(table <plain> -> {dbmodel.Plain}): " + d + "/plain.gen.go",
                "generate model file(table <soft_and_time> -> {dbmodel.SoftAndTime}): " + d +
                    "/soft_and_time.gen.go",
                "generate model file(table <soft_only> -> {dbmodel.SoftOnly}): " + d +
                    "/soft_only.gen.go",
                "generate model file(table <time_only> -> {dbmodel.TimeOnly}): " + d +
                    "/time_only.gen.go"}));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((d + "/plain.gen.go").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((d + "/soft_only.gen.go").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
}

TEST_F(GeneratorTest, LaterRegistrationOfAStructNameWins) {
  auto g = fixture::MakeGenerator(config());
  g->Register(Model("users", {Field("id", "int32")}));
  g->Register(Model("user", {Field("name", "string")}));
  auto o = fixture::Capture([&] { return g->Execute(); });
  ASSERT_EQ(o.stop, "") << o.out;
  EXPECT_EQ(filesIn(modelDir()), std::vector<std::string>{"user.gen.go"});
  EXPECT_THAT(fixture::ReadFile(modelDir() + "/user.gen.go"),
              HasSubstr("const TableNameUser = \"user\"\n"));
}

// The package option is kept untrimmed; white space around the name is gofmt's to drop.
TEST_F(GeneratorTest, PackageNameWithSurroundingWhiteSpace) {
  auto g = fixture::MakeGenerator(config(" models\t"));
  g->Register(Model("t", {Field("id", "int32")}));
  auto o = fixture::Capture([&] { return g->Execute(); });
  ASSERT_EQ(o.stop, "") << o.out;
  const std::string dir = dir_ + "/app/model/ models\t";
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"t.gen.go"});
  EXPECT_THAT(fixture::ReadFile(dir + "/t.gen.go"), HasSubstr("\n\npackage models\n\n"));
}

// A stand-in go in front of the real one marks the queries that run at the same time; each
// task runs exactly one, so their overlap is the number of tasks running at once. Each query
// writes down how many marks it sees, then waits (for two minutes at the least) for a gate that
// opens once three queries have written their count: the one that marked last counted all
// three, and a fourth at once would be counted by the one that started last. The gate waits
// for the counts, not for the marks: a query that has marked itself may be slow to count, and
// would count one less once another had passed the gate.
TEST_F(GeneratorTest, NoMoreTasksAtOnceThanTheLimit) {
  const std::string bin = dir_ + "/bin", marks = dir_ + "/marks", gate = dir_ + "/gate";
  const std::string counts = dir_ + "/counts";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(marks);
  const std::string real_go = base::LookPath("go").value();
  std::ofstream(bin + "/go") << "#!/bin/sh\nmkdir " << marks << "/run.$$\n"
                             << "ls " << marks << " | grep -c '^run' >> " << counts << "\n"
                             << "i=0\nwhile [ ! -e " << gate << " ] && [ $i -lt 12000 ]; do "
                             << "sleep 0.01; i=$((i+1)); done\nrmdir " << marks << "/run.$$\nexec "
                             << real_go << " \"$@\"\n";
  std::filesystem::permissions(bin + "/go", std::filesystem::perms::owner_all);
  const auto running = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(marks)) n += e.is_directory();
    return n;
  };
  const auto recorded = [&] {
    std::vector<int> seen;
    std::ifstream in(counts);
    for (int n; in >> n;) seen.push_back(n);
    return seen;
  };
  // The queries start as the models are registered.
  const std::string saved = std::getenv("PATH");
  ::setenv("PATH", (bin + ":" + saved).c_str(), 1);
  auto g = fixture::MakeGenerator(config());
  g->SetWorkerLimit(3);
  for (int i = 0; i < 9; ++i) g->Register(Model("t" + std::to_string(i), {Field("id", "int32")}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (recorded().size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int side_by_side = running();
  std::ofstream(gate) << "";
  auto o = fixture::Capture([&] { return g->Execute(); });
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(o.stop, "") << o.out;
  EXPECT_EQ(side_by_side, 3) << "tasks never overlapped";
  EXPECT_EQ(filesIn(modelDir()).size(), 9u);
  const std::vector<int> seen = recorded();
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen.empty() ? 0 : *std::max_element(seen.begin(), seen.end()), 3);
}

}  // namespace
}  // namespace tabulen
