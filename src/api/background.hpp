// The two background loops: the creature tick eight times a second and the autosave
// every ten seconds, each on a thread of its own until stop(). They read the real
// clock; everything they call takes its time as an argument.
#pragma once
#include <chrono>
#include <functional>
#include <string_view>
#include <thread>

#include "api/server.hpp"
#include "base/mutex.hpp"

namespace vrd::api {

struct Periods {
  std::chrono::milliseconds tick{125};
  std::chrono::milliseconds autosave{10000};
};

// Starts a thread running f; tests put one in that fails.
using ThreadStarter = std::thread (*)(std::function<void()> f);
inline std::thread startThread(std::function<void()> f) { return std::thread(std::move(f)); }

class Background {
 public:
  // Starts both loops. A failed autosave goes to log, and the next period tries again.
  // Should a loop fail to start, the exception leaves with no thread running.
  Background(Server& s, std::function<void(std::string_view)> log, Periods periods = {},
             ThreadStarter start = startThread);
  ~Background();  // stop()
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Lets each loop finish the round it is in, then waits for both; no round starts
  // after it returns. Calling it again does nothing.
  void stop() EXCLUDES(mu_);

 private:
  using Clock = std::chrono::steady_clock;
  // Sleeps until due; false, at once, when the loops are stopping.
  bool sleepUntil(Clock::time_point due) EXCLUDES(mu_);
  void farming() EXCLUDES(s_.mu);
  void autosave() EXCLUDES(s_.mu);

  Server& s_;
  std::function<void(std::string_view)> log_;
  const Periods periods_;
  Mutex mu_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread farming_, autosave_;
};

}  // namespace vrd::api
