// A fixed set of worker threads that take jobs in the order they were submitted. The generator
// hands it the per-file work of each model as the model is registered, and later the writing
// of the files; the post-processing its per-file steps. First in, first out is what lets a
// later job wait for an earlier one safely (by the time a job starts, every job submitted before
// it has started).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace base {

// The processors this process may run on, counted once when the program starts; at least 1.
int AvailableProcessors();

class WorkerPool {
 public:
  // Starts no thread yet: the first Submit starts all of them.
  explicit WorkerPool(int workers);
  // Drops the jobs that have not started and waits for the running ones.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(std::function<void()> job);

 private:
  void work();

  const int workers_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Counts jobs down to zero, for a caller that waits for a batch it submitted.
class Countdown {
 public:
  explicit Countdown(std::size_t count) : left_(count) {}
  void Done();
  void Wait();

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  std::size_t left_;
};

}  // namespace base
