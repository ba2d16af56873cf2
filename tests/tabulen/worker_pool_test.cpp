/*
 * Checks the pool's job order, its limit on jobs running at once and what its destruction does to
 * queued jobs. Jobs report through counters and promises that outlive the pool.
 */
#include "tabulen/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace tabulen {
namespace {

TEST(WorkerPoolTest, OneWorkerRunsJobsInSubmissionOrder) {
  // Needs no lock: the single worker does all the writing, and the test reads after the pool is
  // gone.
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
    // Without this wait, leaving the scope could drop queued jobs.
    left.Wait();
  }
  std::vector<int> want(50);
  for (int i = 0; i < 50; ++i) want[i] = i;
  EXPECT_EQ(order, want);
}

TEST(WorkerPoolTest, NoMoreJobsAtOnceThanWorkers) {
  std::atomic<int> running{0}, most{0};
  Countdown left(40);
  WorkerPool pool(3);
  for (int i = 0; i < 40; ++i) {
    pool.Submit([&] {
      const int now = ++running;
      // Raises the maximum to now. A failed exchange reloads seen, so the loop ends once another
      // job has stored as much or more.
      for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      left.Done();
    });
  }
  left.Wait();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 2) << "jobs never ran side by side";
}

// Destroying the pool waits for the running job and drops the ones that never started.
TEST(WorkerPoolTest, DestructionDropsJobsNotStarted) {
  std::atomic<int> ran{0};
  std::promise<void> started, release;
  auto release_future = release.get_future().share();
  std::future<void> destroyed;
  {
    auto pool = std::make_unique<WorkerPool>(1);
    pool->Submit([&] {
      started.set_value();
      release_future.wait();
      ++ran;
    });
    for (int i = 0; i < 10; ++i) pool->Submit([&] { ++ran; });
    started.get_future().wait();
    // Runs on another thread because the destructor blocks until release is set below.
    destroyed = std::async(std::launch::async, [&] { pool.reset(); });
    // The destructor is waiting for the running job; let it finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
    destroyed.wait();
  }
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace tabulen
