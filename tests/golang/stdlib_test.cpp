// The whole Go standard library, parsed file by file on every processor: no file may fail.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/fs.hpp"
#include "go_tool.hpp"
#include "golang/parser.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> stdlibFiles(const std::string& root) {
  std::vector<std::string> files;
  // The iterator is advanced by hand because skipping a directory is a call on the iterator
  // itself. Go keeps test inputs in testdata, some of them broken on purpose, so those trees are
  // left out.
  for (auto it = fs::recursive_directory_iterator(root + "/src");
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory() && it->path().filename() == "testdata") {
      it.disable_recursion_pending();
    } else if (it->is_regular_file() && it->path().extension() == ".go") {
      files.push_back(it->path().string());
    }
  }
  return files;
}

TEST(Stdlib, EveryFileParses) {
  const std::string root = golang_test::GoRoot();
  if (root.empty()) GTEST_SKIP() << "the go command is not installed";
  const std::vector<std::string> files = stdlibFiles(root);
  // Without a lower bound, a wrong root with few or no files would pass as a success.
  ASSERT_GT(files.size(), 1000u);
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<std::string> failures;
  auto work = [&] {
    // The atomic increment hands each index to one thread; a thread stops at its first index past
    // the end. Files are shared out one at a time, so a few large ones do not hold up the rest.
    for (size_t i = next++; i < files.size(); i = next++) {
      auto src = base::ReadFile(files[i]);
      std::string failure = src ? "" : src.error().message();
      if (src) {
        auto parsed = golang::ParseFile(files[i], *src);
        if (!parsed) failure = parsed.error().message();
      }
      if (!failure.empty()) {
        std::lock_guard lock(mu);
        failures.push_back(failure);
      }
    }
  };
  std::vector<std::thread> threads;
  // hardware_concurrency may return 0, and at least one worker has to run.
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back(work);
  }
  for (auto& t : threads) t.join();
  // Threads finish in varying order; sorting gives the same report on each run. After the joins no
  // lock is needed.
  std::sort(failures.begin(), failures.end());
  EXPECT_TRUE(failures.empty()) << failures.size() << " files failed, first: "
                                << (failures.empty() ? "" : failures.front());
  for (size_t i = 0; i < failures.size() && i < 20; ++i) ADD_FAILURE() << failures[i];
}

}  // namespace
