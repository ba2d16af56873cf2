// The file work that starts while tables are still being registered: a replaced model's work
// is dropped or thrown away, and what a file's failure prints waits for Execute's phase.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tabulen/generator.hpp"
#include "tests/tabulen/generator_fixture.hpp"
#include "tests/tabulen/model_fixture.hpp"

namespace tabulen {
namespace {

using fixture::Field;
using fixture::Model;
using testing::HasSubstr;

ModelMeta Named(ModelMeta m, const std::string& struct_name) {
  m.ModelStructName = struct_name;
  return m;
}

// A model whose file fails at the parse: the table name ends the constant's literal early.
ModelMeta failing(const std::string& struct_name) {
  return Named(Model("a\\x", {Field("id", "int32")}), struct_name);
}

// Standard output and standard error into one file, so their order shows.
template <typename F>
std::string captureBoth(F&& call, std::string* stop) {
  char tmpl[] = "/tmp/vx_both.XXXXXX";
  const int fd = ::mkstemp(tmpl);
  const int out = ::dup(STDOUT_FILENO), err = ::dup(STDERR_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  *stop = fixture::StopOf(call());
  ::dup2(out, STDOUT_FILENO);
  ::dup2(err, STDERR_FILENO);
  ::close(out);
  ::close(err);
  ::close(fd);
  const std::string text = fixture::ReadFile(tmpl);
  ::unlink(tmpl);
  return text;
}

// Each file's work, as it begins, counts itself, then waits (at most 20 s) until the gate is
// open.
class GeneratorOverlapTest : public fixture::ScratchTest {
 protected:
  std::unique_ptr<Generator> make() {
    auto g = fixture::MakeGenerator(config());
    g->SetFileWorkProbe([this] {
      std::unique_lock<std::mutex> lock(mu_);
      ++calls_;
      opened_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    });
    return g;
  }
  // A new case: no work counted, the gate closed.
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_ = 0;
    open_ = false;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int callCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Waits (at most 10 s) until n files' work has begun; its task is running.
  void waitForCalls(int n) {
    for (int i = 0; i < 1000 && callCount() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(callCount(), n);
  }
  // Waits (at most 30 s) until the registered models' file work has finished.
  static void waitForFileWork(const Generator& g) {
    auto settled = std::async(std::launch::async, [&] { g.WaitForFileWork(); });
    ASSERT_EQ(settled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }

  std::mutex mu_;
  std::condition_variable opened_;
  int calls_ = 0;
  bool open_ = false;
};

TEST_F(GeneratorOverlapTest, ReplacedModelIsNeitherFormattedNorWritten) {
  struct Case {
    const char* name;
    bool replaced_before_it_ran;
  };
  const Case cases[] = {{"queued behind a running file, dropped before it ran", true},
                        {"already failed when it was replaced, failure thrown away", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(modelDir());
    reset();
    auto g = make();
    g->SetWorkerLimit(1);
    std::vector<std::string> files = {"later.gen.go"};
    if (c.replaced_before_it_ran) {
      g->Register(Model("blocker", {Field("id", "int32")}));
      waitForCalls(1);  // the only worker now waits at the gate
      g->Register(failing("Same"));
      files.insert(files.begin(), "blocker.gen.go");
    } else {
      openGate();
      g->Register(failing("Same"));
      waitForCalls(1);
      waitForFileWork(*g);  // it has failed
    }
    auto registered = fixture::Capture(
        [&] { g->Register(Named(Model("later", {Field("id", "int32")}), "Same")); });
    openGate();
    auto o = fixture::Capture([&] { return g->Execute(); });
    EXPECT_EQ(o.stop, "") << o.out;
    EXPECT_EQ(registered.out + o.out, "");
    EXPECT_EQ(filesIn(modelDir()), files);
    EXPECT_THAT(fixture::ReadFile(modelDir() + "/later.gen.go"),
                HasSubstr("const TableNameSame = \"later\"\n"));
    EXPECT_EQ(callCount(), 2) << "work begun only for the files that are written";
    EXPECT_THAT(fixture::Unstamped(o.err),
                testing::Contains("generate model file(table <later> -> {dbmodel.Same}): " +
                                  modelDir() + "/later.gen.go"));
  }
}

// A file that failed while tables were still being registered prints nothing then: its
// diagnostic comes after "Start generating code.", or never when the run stops before.
TEST_F(GeneratorOverlapTest, FailureDiagnosticWaitsForExecute) {
  openGate();
  const std::string path = modelDir() + "/a\\x.gen.go";
  for (const bool execute : {true, false}) {
    SCOPED_TRACE(execute ? "Execute" : "run stopped before Execute");
    std::filesystem::remove_all(modelDir());
    auto g = make();
    const int before = callCount();
    auto registered = fixture::Capture([&] {
      g->Register(failing("A"));
      g->Register(Model("good", {Field("id", "int32")}));
      waitForCalls(before + 2);
      waitForFileWork(*g);
    });
    EXPECT_EQ(registered.out, "");
    EXPECT_EQ(registered.err, "");
    if (!execute) {
      auto dropped = fixture::Capture([&] { g.reset(); });
      EXPECT_EQ(dropped.out + dropped.err, "");
      EXPECT_FALSE(std::filesystem::exists(modelDir()));
      continue;
    }
    std::string stop;
    const std::string both = captureBoth([&] { return g->Execute(); }, &stop);
    EXPECT_EQ(stop, "generate model struct fail");
    const std::size_t start = both.find(" Start generating code.\n");
    const std::size_t diagnostic = both.find("Format fail: 18 " + path + ":18:24: ");
    const std::size_t line =
        both.find("generate model struct fail: cannot format file: " + path + ":18:24: ");
    ASSERT_NE(start, std::string::npos) << both;
    ASSERT_NE(diagnostic, std::string::npos) << both;
    ASSERT_NE(line, std::string::npos) << both;
    EXPECT_LT(start, diagnostic);
    EXPECT_LT(diagnostic, line);
    EXPECT_EQ(both.find("Generate code done."), std::string::npos);
    EXPECT_EQ(filesIn(modelDir()), std::vector<std::string>{"good.gen.go"});
  }
}

}  // namespace
}  // namespace tabulen
