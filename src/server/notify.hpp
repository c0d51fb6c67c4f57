// Telling a service manager how the server is doing, through libsystemd's sd_notify:
// READY=1 once it serves (with MAINPID= when it took over from an upgraded process),
// WATCHDOG=1 while the creature loop keeps time, STOPPING=1 when a stop begins. Without
// NOTIFY_SOCKET in the environment every call does nothing.
#pragma once
#include <chrono>
#include <thread>

#include "api/health.hpp"
#include "base/mutex.hpp"

namespace vrd::server {

class Notifier {
 public:
  explicit Notifier(const api::Health& health) : health_(health) {}
  ~Notifier();  // ends the watchdog
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // READY=1, after MAINPID= naming this process when it took over from another; and,
  // when the manager asks for a watchdog (WATCHDOG_USEC), a thread that sends WATCHDOG=1
  // twice per interval for as long as the creature loop has ticked within the last
  // second. A stuck loop thus stops the pings and the manager steps in.
  void ready(bool tookOver = false);
  // STOPPING=1, and no more watchdog pings.
  void stopping() EXCLUDES(mu_);
  // No more watchdog pings, and nothing said: the process that took over speaks now.
  void handedOver() EXCLUDES(mu_);

 private:
  void watch(std::chrono::microseconds interval) EXCLUDES(mu_);
  // Ends the watchdog; true the first time.
  bool end() EXCLUDES(mu_);

  const api::Health& health_;
  Mutex mu_;
  CondVar wake_;
  bool done_ GUARDED_BY(mu_) = false;
  std::thread watchdog_;
};

}  // namespace vrd::server
