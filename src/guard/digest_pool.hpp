// Password digests on threads of their own. A digest is 120001 rounds of SHA-256, a few
// milliseconds of one core; run on the request workers, a flood of logins would take
// every core from the creature tick, the saves and the players' requests. Here at most
// one thread per core but one computes them, so one core is always left to the game, and
// a bounded queue waits for them: a login that finds it full is answered at once instead
// of piling up. (A lower scheduling priority for these threads was tried: on a busy
// machine it made the real player's login wait for the CPU far longer than the game
// gained.)
#pragma once
#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.hpp"

namespace vrd::guard {

class DigestPool {
 public:
  // One thread per core but one, at least one; sixteen digests waiting at most.
  DigestPool() : DigestPool(defaultThreads(), 16) {}
  // The threads start with the first digest: a server that never sees a login (a test,
  // the fuzzer's) starts none.
  DigestPool(size_t threads, size_t queueLimit) : threadCount_(std::max<size_t>(threads, 1)), queueLimit_(queueLimit) {}
  // Computes what is queued, then stops.
  ~DigestPool();
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  // f's result, computed on the pool; the caller waits for it. Nothing when the queue is
  // full. An exception from f reaches the caller.
  std::optional<std::string> run(std::function<std::string()> f) EXCLUDES(mu_);

  // Holds the threads until resume(): tests fill the queue this way.
  void pause() EXCLUDES(mu_);
  void resume() EXCLUDES(mu_);
  size_t queued() const EXCLUDES(mu_);

  static size_t defaultThreads();

 private:
  void work() EXCLUDES(mu_);

  const size_t threadCount_;
  const size_t queueLimit_;
  mutable Mutex mu_;
  CondVar ready_;
  std::deque<std::packaged_task<std::string()>> queue_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  bool paused_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
};

}  // namespace vrd::guard
