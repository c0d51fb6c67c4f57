// What stands between a login and the password digest: the limits of throttle.hpp under
// a lock of their own (never the world's: a refused guess costs no wait for the world),
// the source address of source.hpp, and the digest pool. Safe from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api/digest_pool.hpp"
#include "api/http.hpp"
#include "api/source.hpp"
#include "api/throttle.hpp"
#include "base/mutex.hpp"

namespace vrd::api {

class LoginGuard {
 public:
  // Set at start, before the first request, and only read after.
  TrustedProxies proxies;
  DigestPool digests;

  // The address the limits count rq under.
  std::string source(const Request& rq) const { return sourceAddress(rq.peer, rq.forwardedFor, proxies); }
  // Whether rq came over a connection of its client's own: from an IP address that is no
  // trusted proxy (a proxy's connection carries other clients' requests too).
  bool direct(const Request& rq) const;

  Admission admit(std::string_view name, std::string_view address) EXCLUDES(mu_);
  // admit's verdict, reserving nothing; none when the lock is busy at this moment (the
  // caller never waits for it).
  std::optional<Admission> checkAtOnce(std::string_view name, std::string_view address) EXCLUDES(mu_);
  void settle(std::string_view name, std::string_view address, Outcome outcome) EXCLUDES(mu_);
  Admission reserveRegistration(std::string_view address) EXCLUDES(mu_);
  void releaseRegistration(std::string_view address) EXCLUDES(mu_);

  // For tests: the clock of the limits (milliseconds, any origin; steady by default),
  // other limits, and what the counters hold.
  void setClock(std::function<int64_t()> clock) EXCLUDES(mu_);
  void setLimits(const ThrottleLimits& limits) EXCLUDES(mu_);
  size_t pairs() const EXCLUDES(mu_);
  size_t addresses() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  LoginThrottle throttle_ GUARDED_BY(mu_);
  std::function<int64_t()> clock_ GUARDED_BY(mu_);
};

// The 429 reply of a refused attempt: what was refused and when to come back, in the
// text and in Retry-After.
void refuse(Response& rs, const Admission& refused);
// The 503 reply of a login whose digest found the queue full.
void refuseBusy(Response& rs);

// After a refusal that says when to come back (a 429 or 503 above) over a connection of
// the client's own, that connection is not read again for a moment: a flood of guesses
// on a few connections then costs the server a few replies a second, not as many as it
// can write, and the players' requests no longer queue behind them. Never more than
// kRefusalHoldMs, nor longer than the wait itself.
inline constexpr int64_t kRefusalHoldMs = 1000;
void holdAfterRefusal(const LoginGuard& guard, const Request& rq, Response& rs);

// "2 segundos", "1 minuto", "3 horas": a wait as the texts above say it, rounded up.
std::string waitText(int64_t ms);

}  // namespace vrd::api
