#include "base/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace base {
namespace {

TEST(WorkerPoolTest, OneWorkerRunsJobsInSubmissionOrder) {
  std::vector<int> order;
  Countdown left(50);
  {
    WorkerPool pool(1);
    for (int i = 0; i < 50; ++i) {
      pool.Submit([&, i] {
        order.push_back(i);
        left.Done();
      });
    }
    left.Wait();
  }
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[i] = i;
  EXPECT_EQ(order, want);
}

// The first jobs wait (at most 10 s) until three run side by side, so the overlap is shown by
// the jobs themselves; a fourth at once would be seen by the one that started last.
TEST(WorkerPoolTest, NoMoreJobsAtOnceThanWorkers) {
  std::mutex mu;
  std::condition_variable changed;
  int running = 0, most = 0;
  Countdown left(40);
  WorkerPool pool(3);
  for (int i = 0; i < 40; ++i) {
    pool.Submit([&] {
      std::unique_lock<std::mutex> lock(mu);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return most >= 3; });
      --running;
      lock.unlock();
      left.Done();
    });
  }
  left.Wait();
  EXPECT_EQ(most, 3);
}

// Destroying the pool waits for the running job and drops the ones that never started. The
// dropped jobs share one token; its last copy goes when the destructor clears the queue, which
// is when the running job may finish.
TEST(WorkerPoolTest, DestructionDropsJobsNotStarted) {
  std::atomic<int> ran{0};
  std::promise<void> started, release, cleared;
  auto release_future = release.get_future().share();
  auto cleared_future = cleared.get_future();
  std::future<void> destroyed;
  {
    auto pool = std::make_unique<WorkerPool>(1);
    pool->Submit([&] {
      started.set_value();
      release_future.wait();
      ++ran;
    });
    {
      std::shared_ptr<void> token(nullptr, [&](void*) { cleared.set_value(); });
      for (int i = 0; i < 10; ++i) pool->Submit([&, token] { ++ran; });
    }
    started.get_future().wait();
    destroyed = std::async(std::launch::async, [&] { pool.reset(); });
    const bool dropped =
        cleared_future.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    destroyed.wait();
    ASSERT_TRUE(dropped) << "the destructor did not drop the waiting jobs";
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace base
