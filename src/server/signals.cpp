/*
 * Turns stop signals and wake-ups into two readable descriptors, so that a single poll in next()
 * waits for both.
 */
#include "server/signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/log.hpp"

namespace vrd::server {

Signals::Signals() {
  sigemptyset(&set_);
  for (int sig : {SIGTERM, SIGINT, SIGUSR2}) sigaddset(&set_, sig);
  // Unblocked, these signals would take their default action and end the process instead of
  // queuing for the signalfd.
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signals_ < 0 || wake_ < 0) vrd::fatal(std::string("signalfd: ") + std::strerror(errno));
}

int Signals::next() {
  for (;;) {
    pollfd fds[] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked first: with both pending, next() returns 0 and the signal stays queued for the
    // following call.
    if (fds[1].revents & POLLIN) {
      uint64_t n;
      // The read zeroes the counter, so several wakes before it yield one 0.
      if (::read(wake_, &n, sizeof n) == sizeof n) return 0;
    }
    signalfd_siginfo info;
    if ((fds[0].revents & POLLIN) && ::read(signals_, &info, sizeof info) == sizeof info)
      return static_cast<int>(info.ssi_signo);
  }
}

void Signals::wake() {
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

}  // namespace vrd::server
