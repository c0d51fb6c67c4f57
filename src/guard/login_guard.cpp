/*
 * Puts a single mutex around the throttle and its clock, and supplies the current time to the
 * calls that need it. An attempt passes through admit and later settle, taking the lock separately
 * for each, so the lock is free while the credentials are being checked.
 */
#include "guard/login_guard.hpp"

#include <algorithm>
#include <chrono>

namespace vrd::guard {

namespace {

int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t now(const std::function<int64_t()>& clock) { return clock ? clock() : steadyMillis(); }

}  // namespace

Admission LoginGuard::admit(std::string_view name, std::string_view address) {
  MutexLock lock(mu_);
  // The clock is read with the lock already held, so steady times reach the throttle in order; its
  // lists rely on being oldest first.
  return throttle_.admit(name, address, now(clock_));
}

std::optional<Admission> LoginGuard::checkAtOnce(std::string_view name, std::string_view address) {
  if (!mu_.tryLock()) return std::nullopt;
  // Takes over the lock that tryLock has just gained instead of locking again.
  MutexLock lock(mu_, MutexLock::Adopt{});
  return throttle_.check(name, address, now(clock_));
}

void LoginGuard::settle(std::string_view name, std::string_view address, Outcome outcome) {
  MutexLock lock(mu_);
  throttle_.settle(name, address, outcome, now(clock_));
}

Admission LoginGuard::reserveRegistration(std::string_view address) {
  MutexLock lock(mu_);
  return throttle_.reserveRegistration(address, now(clock_));
}

void LoginGuard::releaseRegistration(std::string_view address) {
  MutexLock lock(mu_);
  throttle_.releaseRegistration(address);
}

void LoginGuard::setClock(std::function<int64_t()> clock) {
  MutexLock lock(mu_);
  clock_ = std::move(clock);
}

void LoginGuard::setLimits(const ThrottleLimits& limits) {
  MutexLock lock(mu_);
  // The new throttle starts without counters. Attempts admitted by the old one may still settle,
  // since settle accepts missing entries.
  throttle_ = LoginThrottle(limits);
}

size_t LoginGuard::pairs() const {
  MutexLock lock(mu_);
  return throttle_.pairs();
}

size_t LoginGuard::addresses() const {
  MutexLock lock(mu_);
  return throttle_.addresses();
}

bool LoginGuard::direct(std::string_view peer) const {
  const std::string address = canonicalAddress(peer);
  return !address.empty() && !proxies.contains(address);
}

}  // namespace vrd::guard
