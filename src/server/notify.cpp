/*
 * Sends state messages to the service manager and runs one watchdog thread, which end() stops
 * through a flag guarded by mu_.
 */
#include "server/notify.hpp"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdint>

namespace vrd::server {

Notifier::~Notifier() { stopping(); }

void Notifier::ready(bool tookOver) {
  if (tookOver)
    sd_notifyf(0, "MAINPID=%lu\nREADY=1", static_cast<unsigned long>(::getpid()));
  else
    sd_notify(0, "READY=1");
  uint64_t usec = 0;
  // A 10 s limit gives a ping every 5 s; assigning over a thread still joinable would terminate
  // the process.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0 && !watchdog_.joinable())
    watchdog_ = std::thread([this, usec] { watch(std::chrono::microseconds(usec / 2)); });
}

void Notifier::stopping() {
  // After handedOver() the destructor's call finds done_ set and sends nothing.
  if (end()) sd_notify(0, "STOPPING=1");
}

void Notifier::handedOver() { end(); }

bool Notifier::end() {
  bool first = false;
  {
    MutexLock lock(mu_);
    first = !done_;
    done_ = true;
  }
  wake_.notifyAll();
  // Joined with mu_ released, because watch() must take it to see done_ and return.
  if (watchdog_.joinable()) watchdog_.join();
  return first;
}

void Notifier::watch(std::chrono::microseconds interval) {
  using Clock = api::Health::Clock;
  auto due = Clock::now();
  for (;;) {
    if (health_.live(Clock::now())) sd_notify(0, "WATCHDOG=1");
    // Stepping from the previous due time keeps delays from adding up.
    due += interval;
    MutexLock lock(mu_);
    while (!done_ && Clock::now() < due) wake_.waitUntil(mu_, due);
    if (done_) return;
  }
}

}  // namespace vrd::server
