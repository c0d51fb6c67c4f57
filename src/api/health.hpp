// What a supervisor asks of the process: is the creature loop alive, and does the
// server take players. Both are read without the world lock, from any thread.
#pragma once
#include <atomic>
#include <chrono>

namespace vrd::api {

class Health {
 public:
  using Clock = std::chrono::steady_clock;
  // Longer than this without a creature tick and the process counts as stuck.
  static constexpr std::chrono::milliseconds kTickWindow{1000};

  // The creature loop calls it after each tick (and once as it starts).
  void ticked(Clock::time_point at) { lastTick_.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
  bool live(Clock::time_point now) const {
    const auto last = Clock::time_point(Clock::duration(lastTick_.load(std::memory_order_relaxed)));
    return last != Clock::time_point{} && now - last <= kTickWindow;
  }

  // Set once every listener serves; cleared for good when a stop begins.
  void accepting(bool on) { accepting_.store(on, std::memory_order_relaxed); }
  bool accepting() const { return accepting_.load(std::memory_order_relaxed); }

 private:
  std::atomic<Clock::rep> lastTick_{0};
  std::atomic<bool> accepting_{false};
};

}  // namespace vrd::api
