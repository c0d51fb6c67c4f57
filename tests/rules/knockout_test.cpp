// The one knock-out routine as both kinds of fight call it, and the end of a downed wait.
#include "rules/knockout.hpp"

#include <gtest/gtest.h>

namespace vrd {
namespace {

// Plain seconds here, because knockOut and settleDowned are called with a second count and not
// with a Time.
constexpr int64_t kNow = 1'000'000;

// The values differ from those a knock-out sets, so a reset that was left out shows: HP is below
// zero, a form is on and the position is away from the spawn point.
Player fighter(int64_t deaths, bool arena) {
  Player p;
  p.HP = -7;
  p.Energy = 12;
  p.Form = 3;
  p.X = 40;
  p.Z = 60;
  p.Deaths = deaths;
  p.Arena = arena;
  return p;
}

// A creature's victim gets 60 Ki and 15 s of protection even at the fifth death. A player's victim
// keeps its 12 Ki, gets 60 s at the fifth death, and in the arena stays where it fell with its
// form saved.
TEST(KnockOut, SettlesEachStrikerAsItsFightDid) {
  struct Case {
    const char* what;
    Striker by;
    int64_t deathsBefore;
    bool arena;
    int64_t energy, protectedFor, downedUntil;
    double x;
    int64_t savedForm;
  };
  for (const Case& c : {
           Case{"by a player, outside the arena", Striker::Player, 0, false, 12, 15, 0, 125, 0},
           Case{"by a player, the fifth death", Striker::Player, 4, false, 12, 60, 0, 125, 0},
           Case{"by a player, in the arena", Striker::Player, 0, true, 12, 15, kNow + 30, 40, 3},
           Case{"by a creature", Striker::Creature, 0, false, 60, 15, 0, 125, 0},
           Case{"by a creature, the fifth death", Striker::Creature, 4, false, 60, 15, 0, 125, 0},
       }) {
    Player p = fighter(c.deathsBefore, c.arena);
    knockOut(p, kNow, c.by);
    EXPECT_EQ(p.Deaths, c.deathsBefore + 1) << c.what;
    EXPECT_EQ(p.HP, 100) << c.what;
    EXPECT_EQ(p.Form, 0) << c.what;
    EXPECT_EQ(p.Energy, c.energy) << c.what;
    EXPECT_EQ(p.SpawnUntil, kNow + c.protectedFor) << c.what;
    EXPECT_EQ(p.DownedUntil, c.downedUntil) << c.what;
    EXPECT_EQ(p.SavedForm, c.savedForm) << c.what;
    EXPECT_EQ(p.X, c.x) << c.what;
  }
}

TEST(KnockOut, ADownedPlayerGetsUpAtTheSpawnPointWhenTheWaitIsOver) {
  Player p = fighter(0, true);
  knockOut(p, kNow, Striker::Player);
  settleDowned(p, kNow + kDownedSec - 1);
  EXPECT_EQ(p.DownedUntil, kNow + kDownedSec);
  EXPECT_EQ(p.X, 40);

  // The wait is over at the exact second it names. The saved form is then dropped, and protection
  // counts from this moment.
  settleDowned(p, kNow + kDownedSec);
  EXPECT_EQ(p.DownedUntil, 0);
  EXPECT_EQ(p.X, 125);
  EXPECT_EQ(p.SavedForm, 0);
  EXPECT_EQ(p.SpawnUntil, kNow + kDownedSec + kSpawnProtectSec);

  // DownedUntil 0 means not downed, not a wait that ended long ago, so the player is neither moved
  // nor protected.
  Player standing = fighter(0, false);
  settleDowned(standing, kNow);
  EXPECT_EQ(standing.X, 40);
  EXPECT_EQ(standing.SpawnUntil, 0);
}

}  // namespace
}  // namespace vrd
