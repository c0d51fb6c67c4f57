// What the server counts for its operators, and its exposition in the Prometheus text
// format (version 0.0.4).
//
// Recording is cheap and safe from any thread, inside the world lock or outside it:
// counters and gauges are atomics, and a histogram holds a short lock of its own. A
// scrape never takes the world lock: the world's counts (players online, accounts,
// teams, trades) are left here by the creature tick, which holds that lock eight times
// a second anyway.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vrd::metrics {

enum class Listener : uint8_t { Public, Admin, Metrics };

// What routing made of a request; the label of its request counter and duration.
enum class Route : uint8_t {
  Login,
  State,
  Action,
  Manifest,
  Rules,      // GET /api/rules
  Files,      // static files of the public listener
  Preflight,  // OPTIONS, answered before routing
  Redirect,   // to the canonical path
  Admin,      // the admin API
  Panel,      // every other path of the admin listener
  Metrics,    // GET /metrics
  Other,      // anything else on the metrics listener
  Unread,     // a request refused before routing (malformed, headers too large)
  Stream,     // GET /api/stream: the upgrade, or its refusal
};

// How a login request was answered. The throttled ones were turned away before any
// password digest: too many failures for the account from its address, too many from
// the address, too many new accounts from it, or the digests' queue full.
enum class Login : uint8_t {
  Ok,
  Registered,
  Refused,
  Failed,
  ThrottledAccount,
  ThrottledAddress,
  ThrottledRegistration,
  Busy,
};

struct WorldCounts {
  size_t online = 0;
  size_t accounts = 0;
  size_t teams = 0;
  size_t trades = 0;
};

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

class Metrics {
 public:
  Metrics();
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // A reply about to be sent: its status and the seconds since its request's headers.
  void request(Listener listener, Route route, unsigned status, double seconds);
  void connectionOpened(Listener listener);
  void connectionClosed(Listener listener);

  void login(Login result);
  void digest(double seconds);  // one password digest

  // One creature tick: its work under the lock, and how late it got there.
  void tick(double seconds, double lateness);
  void world(const WorldCounts& counts);

  // One write of the world file. changes: the changes it made durable.
  void save(bool ok, double seconds, uint64_t bytes, uint64_t changes);

  // Every family, the process's own included, as a scrape expects it.
  std::string exposition() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrd::metrics
