#include "api/background.hpp"

#include <algorithm>

#include "api/accounts.hpp"
#include "api/push.hpp"
#include "api/saver.hpp"
#include "base/round.hpp"
#include "farming/tick.hpp"

namespace vrd::api {

namespace {

using Clock = std::chrono::steady_clock;

// The wall-clock reading of a steady-clock instant in the recent past.
Time wallTime(Clock::time_point at) {
  auto wall = std::chrono::system_clock::now() - (Clock::now() - at);
  return Time{std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()};
}

// Next firing of a ticker after a turn: missed firings are skipped, never queued.
Clock::time_point nextFiring(Clock::time_point due, Clock::duration period) {
  due += period;
  auto now = Clock::now();
  if (due <= now) due += period * ((now - due) / period + 1);
  return due;
}

}  // namespace

Background::Background(Server& s, std::function<void(std::string_view)> log, Periods periods, ThreadStarter start)
    : s_(s), log_(std::move(log)), periods_(periods) {
  // The loop counts as alive from its start, before its thread first runs: a supervisor
  // that asks right after the process says it is ready must not find it stuck.
  s_.health.ticked(Clock::now());
  // Started here rather than among the members: should the second fail to start, the
  // first is stopped and joined before the exception leaves, never left joinable.
  farming_ = start([this] { farming(); });
  try {
    autosave_ = start([this] { autosave(); });
  } catch (...) {
    stop();
    throw;
  }
}

Background::~Background() { stop(); }

void Background::stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (farming_.joinable()) farming_.join();
  if (autosave_.joinable()) autosave_.join();
}

bool Background::sleepUntil(Clock::time_point due) {
  MutexLock lock(mu_);
  while (!stopping_ && Clock::now() < due) wake_.waitUntil(mu_, due);
  return !stopping_;
}

// Each firing passes its own instant and the seconds since the previous firing, capped
// so that a stall never teleports anyone. The same turn under the lock leaves the
// world's counts for the metrics.
void Background::farming() {
  constexpr double kMaxStep = 0.3;
  auto previous = Clock::now();
  auto due = previous + periods_.tick;
  while (sleepUntil(due)) {
    const auto fired = Clock::now();
    const Time t = wallTime(fired);
    runRound(log_, "farming", [&] {
      MutexLock lock(s_.mu);
      const auto locked = Clock::now();
      double dt = std::min(kMaxStep, std::chrono::duration<double>(fired - previous).count());
      std::vector<Player*> online = onlinePlayers(s_, t.sec());
      tickFarming(s_.farm, online, t, dt);
      s_.metrics.world({online.size(), s_.db.Players.size(), s_.db.Teams.size(), s_.db.Trades.size()});
      s_.metrics.tick(metrics::secondsSince(locked), std::chrono::duration<double>(locked - due).count());
    });
    s_.health.ticked(Clock::now());
    // Each stream's snapshot, rendered after the tick has let the world go.
    runRound(log_, "streams", [&] { pushAfterTick(s_); });
    previous = fired;
    due = nextFiring(due, periods_.tick);
  }
}

// Moves are never saved on their own; this bounds what a crash can lose. Through the
// group commit, so it never writes the file beside another save.
void Background::autosave() {
  auto due = Clock::now() + periods_.autosave;
  while (sleepUntil(due)) {
    runRound(log_, "autosave", [&] {
      if (Status st = s_.saver->saveWorld(); !st.ok()) log_(st.message());
    });
    due = nextFiring(due, periods_.autosave);
  }
}

}  // namespace vrd::api
