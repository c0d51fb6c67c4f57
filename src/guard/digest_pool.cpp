/*
 * A caller queues a packaged task and blocks on its future. Pool threads take tasks in arrival
 * order and run them outside the lock. The queue, both flags and the thread list are shared under
 * mu_.
 */
#include "guard/digest_pool.hpp"

namespace vrd::guard {

size_t DigestPool::defaultThreads() {
  // The count may be 0 when unknown; 0 and 1 both give one thread, 8 gives 7.
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? cores - 1 : 1;
}

DigestPool::~DigestPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    stopping_ = true;
    paused_ = false;
    // The threads are moved out so that joining happens without mu_, which a worker needs to see
    // stopping_ and drain the queue.
    threads.swap(threads_);
  }
  ready_.notifyAll();
  for (std::thread& t : threads) t.join();
}

std::optional<std::string> DigestPool::run(std::function<std::string()> f) {
  std::packaged_task<std::string()> task(std::move(f));
  std::future<std::string> result = task.get_future();
  {
    MutexLock lock(mu_);
    // Only waiting tasks count here, not those a worker has already taken.
    if (queue_.size() >= queueLimit_) return std::nullopt;
    queue_.push_back(std::move(task));
    while (threads_.size() < threadCount_) threads_.emplace_back([this] { work(); });
  }
  ready_.notifyOne();
  return result.get();
}

void DigestPool::pause() {
  MutexLock lock(mu_);
  paused_ = true;
}

void DigestPool::resume() {
  {
    MutexLock lock(mu_);
    paused_ = false;
  }
  ready_.notifyAll();
}

size_t DigestPool::queued() const {
  MutexLock lock(mu_);
  return queue_.size();
}

void DigestPool::work() {
  for (;;) {
    std::packaged_task<std::string()> task;
    {
      MutexLock lock(mu_);
      while (!stopping_ && (paused_ || queue_.empty())) ready_.wait(mu_);
      if (queue_.empty()) return;  // stopping, and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();  // its exception, if any, goes to the waiting caller
  }
}

}  // namespace vrd::guard
