// The creature tick and the autosave on their own threads: they run until stopped,
// finish the round they are in, and start none after the stop.
#include "api/background.hpp"

#include <future>
#include <system_error>
#include <thread>

#include "fixture.hpp"
#include "metrics/exposition.hpp"

namespace vrd::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Loops : public ApiTest {
 protected:
  double ticks() { return sample(s().metrics.exposition(), "vorandel_creature_tick_duration_seconds_count"); }
  double saves() { return sample(s().metrics.exposition(), R"(vorandel_saves_total{result="ok"})"); }

  // Polls until pred holds; false after a generous bound.
  template <typename Pred>
  static bool eventually(Pred pred) {
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(5ms))
      if (pred()) return true;
    return false;
  }

  std::vector<std::string> logged;
  std::function<void(std::string_view)> log = [this](std::string_view line) { logged.emplace_back(line); };
};

TEST_F(Loops, RunUntilStoppedAndNotAfter) {
  addPlayer("ana");
  api::Background loops(s(), log, {5ms, 20ms});
  ASSERT_TRUE(eventually([&] { return ticks() >= 3 && saves() >= 2; }));
  EXPECT_TRUE(fs::exists(dir / "world.json"));
  // The tick leaves the world's counts for a scrape.
  EXPECT_EQ(sample(s().metrics.exposition(), "vorandel_accounts"), 1);

  loops.stop();
  const double ticksAtStop = ticks(), savesAtStop = saves();
  std::this_thread::sleep_for(60ms);  // several periods of either loop
  EXPECT_EQ(ticks(), ticksAtStop);
  EXPECT_EQ(saves(), savesAtStop);
  EXPECT_TRUE(logged.empty());
}

TEST_F(Loops, AStopDoesNotWaitOutAPeriod) {
  api::Background loops(s(), log);  // the real periods: 125 ms and 10 s
  ASSERT_TRUE(eventually([&] { return ticks() >= 1; }));
  auto t0 = Clock::now();
  loops.stop();
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_EQ(saves(), 0);
}

TEST_F(Loops, AStopLetsTheRoundUnderWayFinish) {
  api::Background loops(s(), log, {5ms, 1h});
  std::future<void> stopped;
  double before;
  {
    MutexLock world(s().mu);  // the next tick waits here, inside its round
    before = ticks();
    std::this_thread::sleep_for(20ms);
    stopped = std::async(std::launch::async, [&] { loops.stop(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  }
  stopped.get();
  EXPECT_EQ(ticks(), before + 1);
}

TEST_F(Loops, AFailedAutosaveIsLoggedAndTheNextPeriodTriesAgain) {
  disk.full = true;
  api::Background loops(s(), log, {1h, 10ms});
  ASSERT_TRUE(
      eventually([&] { return sample(s().metrics.exposition(), R"(vorandel_saves_total{result="error"})") >= 2; }));
  loops.stop();
  ASSERT_GE(logged.size(), 2u);
  EXPECT_NE(logged[0].find("world.json.tmp: No space left"), std::string::npos) << logged[0];
}

}  // namespace
}  // namespace vrd::test

namespace vrd::test {
namespace {

// Should the second loop fail to start, the first is stopped and joined before the
// exception leaves: nothing is left joinable to end the process.
TEST_F(Loops, ALoopThatFailsToStartLeavesNoThreadBehind) {
  static int started;
  started = 0;
  api::ThreadStarter failsSecond = [](std::function<void()> f) {
    if (++started == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(f));
  };
  EXPECT_THROW(api::Background(
                   s(), [](std::string_view) {}, {}, failsSecond),
               std::system_error);
  EXPECT_EQ(started, 2);
}

// A supervisor may ask for health the moment the process says it is ready: the loop is
// alive from its start, however late its thread first runs.
TEST_F(Loops, TheLoopIsAliveBeforeItsThreadFirstRuns) {
  static std::promise<void> gate;
  static std::shared_future<void> opened;
  gate = {};
  opened = gate.get_future().share();
  api::ThreadStarter late = [](std::function<void()> f) {
    return std::thread([f = std::move(f)] {
      opened.wait();
      f();
    });
  };
  api::Background loops(s(), log, {}, late);
  EXPECT_TRUE(s().health.live(Clock::now()));
  gate.set_value();
}

}  // namespace
}  // namespace vrd::test
