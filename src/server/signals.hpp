// SIGTERM, SIGINT and SIGUSR2, blocked before any thread starts so that every thread
// inherits the mask, and read from a descriptor by whoever waits for them; wake() ends
// a wait from another thread.
#pragma once
#include <signal.h>

namespace vrd::server {

class Signals {
 public:
  Signals();
  // The descriptors stay open until the process ends: the stop's watcher of a second
  // signal (serving.hpp) reads them to the last.
  ~Signals() = default;
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // The next signal; 0 when woken.
  int next();
  void wake();

 private:
  sigset_t set_;
  int signals_ = -1, wake_ = -1;
};

}  // namespace vrd::server
