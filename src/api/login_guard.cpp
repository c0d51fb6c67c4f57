/*
 * Puts one mutex around the throttle and its clock, and turns the throttle's refusals into HTTP
 * replies. An attempt goes through admit, then reports its outcome through settle under the same
 * name and address; a registration is reserved and released by address alone. The time is read
 * with the lock already held, so that on the steady clock the throttle never sees it run
 * backwards. refuse or refuseBusy fills the reply first, as holdAfterRefusal reads the wait they
 * leave in it.
 */
#include "api/login_guard.hpp"

#include <algorithm>
#include <chrono>

#include "api/envelope.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kTooManyForAccount = "Muitas tentativas com esta conta; tente de novo em ";
constexpr std::string_view kTooManyFromAddress = "Muitas tentativas deste endereço; tente de novo em ";
constexpr std::string_view kTooManyAccounts = "Muitas contas criadas deste endereço; tente de novo em ";
constexpr std::string_view kBusy = "Servidor ocupado; tente de novo em instantes";

// Steady, so that setting the system's date neither stretches nor cuts a wait.
int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t now(const std::function<int64_t()>& clock) { return clock ? clock() : steadyMillis(); }

}  // namespace

Admission LoginGuard::admit(std::string_view name, std::string_view address) {
  MutexLock lock(mu_);
  return throttle_.admit(name, address, now(clock_));
}

std::optional<Admission> LoginGuard::checkAtOnce(std::string_view name, std::string_view address) {
  if (!mu_.tryLock()) return std::nullopt;
  // The lock is already held; Adopt only leaves its release to the end of the scope.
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
  // A whole new throttle: the counts and reservations of the old one go with it.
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

std::string waitText(int64_t ms) {
  // 1001 ms gives 2 seconds; 0 or less still gives 1.
  const int64_t seconds = std::max<int64_t>(1, (ms + 999) / 1000);
  if (seconds < 60) return std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes <= 90) return std::to_string(minutes) + (minutes == 1 ? " minuto" : " minutos");
  // The day's registrations, or a setting's long wait.
  const int64_t hours = (minutes + 59) / 60;
  // Here minutes is at least 91, so hours is at least 2 and the plural fits.
  return std::to_string(hours) + " horas";
}

void refuse(Response& rs, const Admission& refused) {
  const std::string_view lead = refused.reason == Throttled::Account   ? kTooManyForAccount
                                : refused.reason == Throttled::Address ? kTooManyFromAddress
                                                                       : kTooManyAccounts;
  fail(rs, 429, std::string(lead) + waitText(refused.retryMs));
  // Past a minute this is finer than the text: 61000 ms is 61 here, "2 minutos" there.
  rs.retryAfter = std::max<int64_t>(1, (refused.retryMs + 999) / 1000);
}

void refuseBusy(Response& rs) {
  fail(rs, 503, kBusy);
  rs.retryAfter = 1;
}

bool LoginGuard::direct(const Request& rq) const {
  const std::string peer = canonicalAddress(rq.peer);
  // A peer with no canonical address counts as not direct, so its connection is not held.
  return !peer.empty() && !proxies.contains(peer);
}

void holdAfterRefusal(const LoginGuard& guard, const Request& rq, Response& rs) {
  if (rs.retryAfter > 0 && guard.direct(rq)) rs.holdMs = std::min(rs.retryAfter * 1000, kRefusalHoldMs);
}

}  // namespace vrd::api
