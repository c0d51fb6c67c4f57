// One creature tick at full load, the 28 creatures all chasing and 20 online players
// spread over the map, as a share of the 125 ms tick period. The tick holds the world
// lock, so every request waits while it runs: the budget is 0.05 % of the period.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "farming/farm.hpp"
#include "farming/tick.hpp"
#include "harness.hpp"

namespace {

using namespace vrd;

constexpr Time kNow = Time::ofSec(1'700'000'000);
constexpr double kPeriodSec = 0.125;
constexpr double kBudget = 0.0005;
constexpr int kTicksPerRun = 2000;

void addPlayer(DB& db, int n, double x, double z) {
  std::string name = "player" + std::to_string(n);
  Player& p = db.Players[name];
  p.Name = name;
  p.X = x;
  p.Z = z;
  p.HP = 100;
  p.LastSeen = kNow.sec();
  p.Souls.push_back(Soul{"s" + std::to_string(n), "Fighter", 0, "Titan", 1});
  p.Active = p.Souls.back().ID;
}

// One player in each area, just south of its creatures: inside every creature's aggro
// range and outside its attack range, so all 28 chase. The other eleven stand in the
// corridors, where every creature must still weigh them.
DB crowd() {
  DB db;
  int n = 0;
  for (size_t i = 0; i < 8; ++i) addPlayer(db, n++, farmAreas[i].X, farmAreas[i].Z - 2 + (i == 4 ? 17 : 0));
  addPlayer(db, n++, farmAreas[8].X, farmAreas[8].Z);
  for (double x : {50.0, 100.0, 150.0, 200.0})
    for (double z : {100.0, 150.0, 237.0})
      if (n < 20) addPlayer(db, n++, x, z);
  return db;
}

}  // namespace

int main() {
  DB db = crowd();
  std::vector<FarmEnemy> farm = newFarming();

  // One real step must move every creature and start no wind-up: then all of them chase.
  std::vector<FarmEnemy> probe = farm;
  tickFarming(probe, db, kNow, kPeriodSec);
  for (size_t i = 0; i < farm.size(); ++i)
    if (probe[i].Casting || (probe[i].X == farm[i].X && probe[i].Z == farm[i].Z)) {
      std::fprintf(stderr, "%s is not chasing\n", farm[i].ID.c_str());
      return EXIT_FAILURE;
    }

  // A zero step does all the work of a chase (targets, distances, walls, facing) and
  // leaves the scene as it was, so every tick measured is the same tick.
  volatile double sink = 0;
  double run = bench::bestSeconds(15, [&] {
    for (int i = 0; i < kTicksPerRun; ++i) tickFarming(farm, db, kNow, 0);
    sink = sink + farm[0].Yaw;
  });
  double share = run / kTicksPerRun / kPeriodSec;
  std::printf("%-44s %9.3f us of 125 ms  %.4f %% (target <= %.2f %%) %s\n", "farm tick, 28 chasing, 20 players",
              run / kTicksPerRun * 1e6, share * 100, kBudget * 100, share <= kBudget ? "ok" : "OVER");
}
