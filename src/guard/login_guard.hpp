// What stands between a login and the password digest: the limits of throttle.hpp under
// a lock of their own (never the world's: a refused guess costs no wait for the world),
// the source address of source.hpp, and the digest pool. Safe from any thread.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "guard/digest_pool.hpp"
#include "guard/source.hpp"
#include "guard/throttle.hpp"

namespace vrd::guard {

class LoginGuard {
 public:
  // Set at start, before the first request, and only read after.
  TrustedProxies proxies;
  DigestPool digests;

  // The address the limits count a request under: its peer's, or the client's that the
  // trusted proxy in front names in forwardedFor.
  std::string source(std::string_view peer, std::string_view forwardedFor) const {
    return sourceAddress(peer, forwardedFor, proxies);
  }
  // Whether a request came over a connection of its client's own: from an IP address that
  // is no trusted proxy (a proxy's connection carries other clients' requests too).
  bool direct(std::string_view peer) const;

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

}  // namespace vrd::guard
