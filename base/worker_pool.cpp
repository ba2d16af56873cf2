// See worker_pool.hpp.
#include "base/worker_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace base {
namespace {

int countProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the affinity mask can't be read, the count falls back to one processor.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// Counted when the program starts, as the run sees it from then on.
const int kProcessors = countProcessors();

}  // namespace

int AvailableProcessors() { return kProcessors; }

WorkerPool::WorkerPool(int workers) : workers_(std::max(1, workers)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the mutex so that a worker between testing its condition and going to sleep can't
    // miss the wake-up.
    stopping_ = true;
    queue_.clear();
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(job));
    // Tested under the lock, so two concurrent first calls can't both start a set of threads.
    if (threads_.empty()) {
      for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { work(); });
    }
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Comes before front(), since the destructor empties the queue as it sets the flag.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so other workers can take jobs meanwhile and the job may itself call
    // Submit.
    job();
  }
}

void Countdown::Done() {
  std::lock_guard<std::mutex> lock(mu_);
  // A call at zero is ignored, as the unsigned count would wrap around.
  if (left_ > 0 && --left_ == 0) zero_.notify_all();
}

void Countdown::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  zero_.wait(lock, [this] { return left_ == 0; });
}

}  // namespace base
