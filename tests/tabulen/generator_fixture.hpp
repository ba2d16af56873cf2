// A scratch directory per test, runs of Execute with their output captured, and golden-file
// comparison (VX_UPDATE_GOLDEN=1 rewrites the golden files instead of comparing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "base/process.hpp"
#include "tabulen/generator.hpp"

namespace tabulen::fixture {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of text with their "YYYY/MM/DD HH:MM:SS " stamps removed.
inline std::vector<std::string> Unstamped(const std::string& text) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(std::regex_replace(text.substr(start, nl - start), stamp, ""));
    start = nl + 1;
  }
  return lines;
}

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

struct Outcome {
  std::string out;   // standard output: diagnostics and session error lines
  std::string err;   // standard error: progress lines
  std::string stop;  // the fatal stop's text, "" when the call returned
};

// The text of a failure that call returns: a fatal stop's own text, or the error marked as no
// fatal stop; "" when it succeeded.
template <typename R>
std::string StopOf(const R& result) {
  if (result) return "";
  if (!result.error().IsFatalStop()) return "not a fatal stop: " + result.error().message();
  return result.error().message();
}

template <typename F>
Outcome Capture(F&& call) {
  Outcome o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
  } else {
    o.stop = StopOf(call());
  }
  o.err = testing::internal::GetCapturedStderr();
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

// The generator of settings that revise, failing the test otherwise.
inline std::unique_ptr<Generator> MakeGenerator(Config config) {
  auto g = NewGenerator(std::move(config));
  EXPECT_TRUE(g) << g.error().message();
  return g ? std::move(*g) : nullptr;
}

class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vx_gen.XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Config config(const std::string& pkg = "dbmodel") const {
    Config c;
    c.OutPath = dir_ + "/app/model/dbmodel";
    c.ModelPkgPath = pkg;
    return c;
  }
  std::string modelDir() const { return dir_ + "/app/model/dbmodel"; }
  std::vector<std::string> filesIn(const std::string& dir) const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

// Compares every file of dir with the golden file of the same name in golden_dir.
inline void ExpectGolden(const std::string& dir, const std::string& golden_dir,
                         const std::vector<std::string>& names) {
  const bool update = std::getenv("VX_UPDATE_GOLDEN") != nullptr;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const std::string got = ReadFile(dir + "/" + name);
    if (update) {
      std::filesystem::create_directories(golden_dir);
      std::ofstream(golden_dir + "/" + name, std::ios::binary) << got;
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(golden_dir + "/" + name));
    EXPECT_EQ(got, ReadFile(golden_dir + "/" + name));
  }
}

// `gofmt -l dir`: the files gofmt would change (empty for fixed points).
inline std::string GofmtList(const std::string& dir) {
  base::RunOptions opts;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  auto r = base::Run({"gofmt", "-l", dir}, opts);
  if (!r) return r.error().message();
  return r->out + r->err + r->failure;
}

}  // namespace tabulen::fixture
