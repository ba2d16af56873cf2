#include "tabulen/generator.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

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

// Each file's work, as it begins, waits inside the probe until three tasks are inside at once
// (at most 60 s), so the most ever inside together is the number of tasks running at once: a
// fourth would come in while the three wait.
TEST_F(GeneratorTest, NoMoreTasksAtOnceThanTheLimit) {
  std::mutex mu;
  std::condition_variable cv;
  int inside = 0, most = 0, begun = 0;
  bool open = false;
  auto g = fixture::MakeGenerator(config());
  g->SetWorkerLimit(3);
  g->SetFileWorkProbe([&] {
    std::unique_lock<std::mutex> lock(mu);
    ++begun;
    most = std::max(most, ++inside);
    if (inside >= 3) open = true;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    --inside;
  });
  for (int i = 0; i < 9; ++i) g->Register(Model("t" + std::to_string(i), {Field("id", "int32")}));
  auto o = fixture::Capture([&] { return g->Execute(); });
  ASSERT_EQ(o.stop, "") << o.out;
  EXPECT_EQ(filesIn(modelDir()).size(), 9u);
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_TRUE(open) << "tasks never overlapped";
  EXPECT_EQ(most, 3);
  EXPECT_EQ(begun, 9);
}

}  // namespace
}  // namespace tabulen
