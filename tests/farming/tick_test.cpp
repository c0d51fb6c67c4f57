#include "farming/tick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "farm_fixture.hpp"
#include "farming/attack.hpp"
#include "scripted_random.hpp"

namespace vrd {
namespace {

using test::addPlayer;
using test::creature;
using test::kT0;

constexpr double kPi = std::numbers::pi;

struct FarmTick : ::testing::Test {
  DB db;
  std::vector<FarmEnemy> farm;

  void tick(Time t, double dt = 0.125) { tickFarming(farm, db, t, dt); }
  Time at(int64_t ms) const { return kT0.plusMs(ms); }
};

// One small creature through a whole life: chase, wind-up, strike 720 ms later, pause,
// a wind-up cut short by its death, the revival delay and the wind-up ban after it.
TEST_F(FarmTick, SmallCreatureLifecycle) {
  farm = {creature(3, 46, 57)};
  FarmEnemy& e = farm[0];
  Player& ana = addPlayer(db, "ana", 49, 57);
  ana.Souls[0].Rarity = 5;  // her hit deals 12 + 10: enough for a small creature
  ana.Souls[0].Level = 30;

  tick(at(0), 0.3);  // chase at 3 units/s
  EXPECT_DOUBLE_EQ(e.X, 46.9);
  EXPECT_EQ(e.Z, 57);
  EXPECT_DOUBLE_EQ(e.Yaw, -kPi / 2);
  tick(at(300), 0.3);
  EXPECT_DOUBLE_EQ(e.X, 47.8);
  EXPECT_FALSE(e.Casting);

  tick(at(600));  // 1.2 away, inside the attack range of 1.55
  EXPECT_TRUE(e.Casting);
  EXPECT_DOUBLE_EQ(e.Radius, 2.2);
  EXPECT_EQ(e.impact, at(1320));
  EXPECT_DOUBLE_EQ(e.X, 47.8);

  tick(at(1319));
  EXPECT_TRUE(e.Casting);
  EXPECT_EQ(ana.HP, 100);
  tick(at(1320));
  EXPECT_FALSE(e.Casting);
  EXPECT_EQ(ana.HP, 96);
  EXPECT_EQ(e.ready, at(1320 + 2830));

  double yaw = e.Yaw = 0.25;
  tick(at(4149));  // waits in place, without turning
  EXPECT_FALSE(e.Casting);
  EXPECT_DOUBLE_EQ(e.X, 47.8);
  EXPECT_EQ(e.Yaw, yaw);
  tick(at(4150));
  EXPECT_TRUE(e.Casting);
  EXPECT_EQ(e.impact, at(4870));

  test::ScriptedRandom rnd;
  ASSERT_TRUE(attackFarm(farm, db, ana, "hit", "mob-2", at(4500), rnd).ok());
  EXPECT_EQ(e.HP, 0);
  EXPECT_FALSE(e.Casting);
  EXPECT_EQ(e.revive, at(4500 + 12000));
  EXPECT_EQ(ana.Coins, 15);

  tick(at(4870));  // the cancelled wind-up never strikes
  EXPECT_EQ(ana.HP, 96);
  ana.X = 47;  // within reach of the creature's home
  tick(at(16499));
  EXPECT_EQ(e.HP, 0);

  tick(at(16500));
  EXPECT_EQ(e.HP, 25);
  EXPECT_EQ(e.X, 46);
  EXPECT_EQ(e.Z, 57);
  EXPECT_EQ(e.ready, at(18500));
  EXPECT_FALSE(e.Casting);
  tick(at(18499));
  EXPECT_FALSE(e.Casting);
  tick(at(18500));
  EXPECT_TRUE(e.Casting);
  EXPECT_EQ(ana.HP, 96);
}

// The creature's home is (0, 50), on a corridor free of obstacles along X; players stand
// on the same line, so every distance below is exact.
TEST_F(FarmTick, TargetChoice) {
  struct Case {
    const char* what;
    int64_t kind;
    double startX;
    double anaX, bobX;  // bob stays out of the way at 1000 unless placed
    bool casting;
    double x;  // creature X after one tick of 0.125 s
  } cases[] = {
      {"small, exactly at aggro range: not chosen", 3, 0, 10, 1000, false, 0},
      {"small, inside aggro range: chased", 3, 0, 9.99, 1000, false, 0.375},
      {"boss, exactly at aggro range", 0, 0, 19, 1000, false, 0},
      {"boss, inside aggro range", 0, 0, 18.99, 1000, false, 1.98 * 0.125},
      {"guard, inside aggro range", 1, 0, 13.99, 1000, false, 2.2 * 0.125},
      {"large, exactly at aggro range", 2, 0, 13, 1000, false, 0},
      {"small, inside attack range: winds up", 3, 0, 1.54, 1000, true, 0},
      {"small, exactly at attack range: steps closer", 3, 0, 1.55, 1000, false, 0.375},
      {"large, exactly at attack range", 2, 0, 2.15, 1000, false, 2.5 * 0.125},
      {"player exactly 27 from home: still chased", 3, 25, 27, 1000, false, 25.375},
      {"player past the leash, right beside it: heads home", 3, 26.5, 27.01, 1000, false, 26.125},
      {"equal distances: the first player in list order", 3, 5, 2, 8, false, 4.625},
      {"equal distances, swapped", 3, 5, 8, 2, false, 5.375},
      {"strictly nearer wins", 3, 5, 9, 3, false, 4.625},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db = {};
    farm = {creature(c.kind, 0, 50)};
    farm[0].X = c.startX;
    addPlayer(db, "ana", c.anaX, 50);
    addPlayer(db, "bob", c.bobX, 50);
    tick(kT0);
    EXPECT_EQ(farm[0].Casting, c.casting);
    EXPECT_DOUBLE_EQ(farm[0].X, c.x);
    EXPECT_EQ(farm[0].Z, 50);
  }
}

TEST_F(FarmTick, OnlyEligiblePlayersAreChasedOrStruck) {
  const Time t = at(999);  // still in the same whole second as kT0
  const int64_t tu = kT0.sec();
  struct Case {
    const char* what;
    void (*set)(Player&, int64_t tu);
    bool eligible;
  } cases[] = {
      {"online, unprotected", [](Player&, int64_t) {}, true},
      {"resting", [](Player& p, int64_t) { p.RestAt = 1; }, false},
      {"medic", [](Player& p, int64_t) { p.Medic = true; }, false},
      {"in the arena", [](Player& p, int64_t) { p.Arena = true; }, false},
      {"last seen 20 s ago", [](Player& p, int64_t tu) { p.LastSeen = tu - 20; }, false},
      {"last seen 19 s ago", [](Player& p, int64_t tu) { p.LastSeen = tu - 19; }, true},
      {"spawn-protected", [](Player& p, int64_t tu) { p.SpawnUntil = tu + 1; }, false},
      {"protection ended this second", [](Player& p, int64_t tu) { p.SpawnUntil = tu; }, true},
      {"no active soul", [](Player& p, int64_t) { p.Active.clear(); }, true},
      {"player-versus-player on", [](Player& p, int64_t) { p.PvP = true; }, true},
      {"test soul",
       [](Player& p, int64_t) {
         p.Trial = Soul{"t", "Fighter", 5, "", 99};
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db = {};
    Player& p = addPlayer(db, "ana", 1, 50);
    c.set(p, tu);

    farm = {creature(3, 0, 50)};
    tick(t);
    EXPECT_EQ(farm[0].Casting, c.eligible);

    farm[0] = creature(3, 0, 50);
    farm[0].Casting = true;
    farm[0].impact = t;
    farm[0].Radius = 2.2;
    tick(t);
    EXPECT_FALSE(farm[0].Casting);
    EXPECT_EQ(p.HP, c.eligible ? 96 : 100);
  }
}

TEST_F(FarmTick, StrikeDamageAndPauseByKindAndPhase) {
  struct Case {
    int64_t kind, phase, damage, titanDamage, pauseMs;
  } cases[] = {
      {0, 1, 20, 16, 2830}, {0, 2, 25, 20, 2460}, {0, 3, 30, 24, 2090},
      {1, 1, 9, 7, 2830},   {2, 1, 11, 8, 2830},  {3, 1, 4, 3, 2830},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " phase " << c.phase);
    db = {};
    Player& plain = addPlayer(db, "ana", 1, 50);
    Player& titan = addPlayer(db, "bob", 0, 51);
    titan.Souls[0].Variant = "Titan";
    Player& lower = addPlayer(db, "cid", 0, 49);
    lower.Souls[0].Variant = "titan";  // only the exact name resists
    farm = {creature(c.kind, 0, 50)};
    FarmEnemy& e = farm[0];
    e.Phase = c.phase;
    e.Casting = true;
    e.impact = kT0;
    e.Radius = 1;  // exactly the players' distance: still struck
    tick(kT0);
    EXPECT_EQ(plain.HP, 100 - c.damage);
    EXPECT_EQ(titan.HP, 100 - c.titanDamage);
    EXPECT_EQ(lower.HP, 100 - c.damage);
    EXPECT_EQ(e.ready, kT0.plusMs(c.pauseMs));
  }
}

TEST_F(FarmTick, StrikeHitsEveryoneInsideTheRadiusAtImpact) {
  farm = {creature(3, 0, 50)};
  FarmEnemy& e = farm[0];
  e.Casting = true;
  e.impact = at(720);
  e.Radius = 2.2;
  Player& edge = addPlayer(db, "ana", 2.2, 50);
  Player& out = addPlayer(db, "bob", 2.21, 50);
  Player& behind = addPlayer(db, "cid", -1, 50);
  tick(at(719));
  EXPECT_EQ(edge.HP, 100);
  tick(at(720));
  EXPECT_EQ(edge.HP, 96);
  EXPECT_EQ(out.HP, 100);
  EXPECT_EQ(behind.HP, 96);
}

// The radius is fixed when the wind-up starts; damage and pause follow the phase at the
// strike. The boss winds up 940 ms.
TEST_F(FarmTick, BossWindUpKeepsItsRadiusWhenThePhaseRises) {
  farm = {creature(0, 0, 50)};
  FarmEnemy& boss = farm[0];
  boss.Phase = 2;
  Player& near = addPlayer(db, "ana", 5, 50);
  tick(kT0);
  ASSERT_TRUE(boss.Casting);
  EXPECT_DOUBLE_EQ(boss.Radius, 2 * 0.8 + 3.8 + 0.65);
  EXPECT_EQ(boss.impact, at(940));

  boss.Phase = 3;                                // wounded during the wind-up
  Player& wide = addPlayer(db, "bob", 6.5, 50);  // inside a phase 3 radius, not this one
  tick(at(939));
  EXPECT_EQ(near.HP, 100);
  tick(at(940));
  EXPECT_EQ(near.HP, 70);
  EXPECT_EQ(wide.HP, 100);
  EXPECT_EQ(boss.ready, at(940 + 2090));
}

TEST_F(FarmTick, KnockOutSendsHomeOnceAndProtects) {
  FarmEnemy boss = creature(0, 100, 100);
  boss.Casting = true;
  boss.impact = kT0;
  boss.Radius = 5.25;
  // A second creature waits at the spawn point, where knocked-out players land.
  FarmEnemy guard = creature(1, 125, 125);
  guard.Casting = true;
  guard.impact = kT0;
  guard.Radius = 4.45;
  farm = {boss, guard};

  Player& ana = addPlayer(db, "ana", 100, 100);
  ana.HP = 4;
  ana.Energy = 80;
  ana.Form = 3;
  ana.Deaths = 2;
  ana.Coins = 7;
  ana.Yaw = 1;
  Player& bob = addPlayer(db, "bob", 101, 100);
  bob.HP = 20;  // exactly the blow
  Player& cid = addPlayer(db, "cid", 99, 100);
  cid.HP = 21;

  tick(kT0);
  EXPECT_EQ(ana.HP, 100);
  EXPECT_EQ(ana.Energy, 60);
  EXPECT_EQ(ana.Form, 0);
  EXPECT_EQ(ana.X, 125);
  EXPECT_EQ(ana.Z, 125);
  EXPECT_EQ(ana.Deaths, 3);
  EXPECT_EQ(ana.SpawnUntil, kT0.sec() + 15);
  EXPECT_EQ(ana.Coins, 7);
  EXPECT_EQ(ana.Yaw, 1);
  EXPECT_EQ(bob.HP, 100);
  EXPECT_EQ(bob.Deaths, 1);
  EXPECT_EQ(cid.HP, 1);
  EXPECT_EQ(cid.Deaths, 0);
  EXPECT_FALSE(farm[1].Casting);  // the guard struck, at protected players only
}

TEST_F(FarmTick, MovementSlidesAlongObstaclesAndAlwaysTurns) {
  struct Case {
    const char* what;
    double x, z, px, pz, dt;
    bool movesX, movesZ;
  } cases[] = {
      {"open ground", 50, 50, 53, 54, 0.125, true, true},
      {"X blocked by the obstacle at (25, 25): slides on Z", 12.6, 30, 14, 34, 0.125, false, true},
      {"Z blocked by the same obstacle: slides on X", 30, 12.6, 34, 14, 0.125, true, false},
      {"inside an obstacle: cannot move at all", 25, 25, 27, 27, 0.125, false, false},
      {"a long stall moves at most 0.9", 50, 50, 58, 50, 0.3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db = {};
    farm = {creature(3, c.x, c.z)};
    addPlayer(db, "ana", c.px, c.pz);
    tick(kT0, c.dt);
    const double dx = c.px - c.x, dz = c.pz - c.z, dist = std::hypot(dx, dz), step = 3 * c.dt;
    EXPECT_DOUBLE_EQ(farm[0].X, c.movesX ? c.x + step * dx / dist : c.x);
    EXPECT_DOUBLE_EQ(farm[0].Z, c.movesZ ? c.z + step * dz / dist : c.z);
    EXPECT_DOUBLE_EQ(farm[0].Yaw, std::atan2(-dx, -dz));
  }
}

TEST_F(FarmTick, ReturnsHomeAndHealsThere) {
  farm = {creature(0, 0, 50)};
  FarmEnemy& boss = farm[0];
  boss.X = 0.08;  // not yet home: the last step
  boss.HP = 100;
  boss.Phase = 3;
  boss.hits.emplace()["ana"] = 520;
  boss.practice = true;
  tick(kT0);
  EXPECT_EQ(boss.X, 0);
  EXPECT_DOUBLE_EQ(boss.Yaw, kPi / 2);
  EXPECT_EQ(boss.HP, 100);
  EXPECT_TRUE(boss.hits);

  tick(at(125));
  EXPECT_EQ(boss.HP, 620);
  EXPECT_EQ(boss.Phase, 1);
  EXPECT_FALSE(boss.hits);
  EXPECT_FALSE(boss.practice);

  // Close enough counts as home; position and facing stay as they are.
  boss.X = 0.07;
  boss.Yaw = 0.5;
  boss.HP = 1;
  tick(at(250));
  EXPECT_EQ(boss.HP, 620);
  EXPECT_EQ(boss.X, 0.07);
  EXPECT_EQ(boss.Yaw, 0.5);
}

}  // namespace
}  // namespace vrd
