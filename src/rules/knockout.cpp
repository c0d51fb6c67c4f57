/*
 * Settles a knockout at once and, in the arena, leaves a nonzero DownedUntil for settleDowned to
 * clear later.
 */
#include "rules/knockout.hpp"

#include "world/common_rules.hpp"

namespace vrd {

namespace {

constexpr int64_t kKiAfterCreature = 60;

}  // namespace

void knockOut(Player& p, int64_t now, Striker by) {
  ++p.Deaths;
  p.HP = kFullHP;
  if (p.Arena) {
    p.DownedUntil = now + kDownedSec;
    // Must precede the reset of Form below, or a rescue would restore 0.
    p.SavedForm = p.Form;
  } else {
    moveToSpawn(p);
  }
  p.Form = 0;
  if (by == Striker::Creature) {
    p.Energy = kKiAfterCreature;
    p.SpawnUntil = now + kSpawnProtectSec;
  } else {
    // Deaths already includes this one: a count going from 4 to 5 gives 60 s, from 5 to 6 gives 15
    // s.
    p.SpawnUntil = now + (p.Deaths % kLongProtectEvery == 0 ? kLongProtectSec : kSpawnProtectSec);
  }
}

void settleDowned(Player& p, int64_t now) {
  if (p.DownedUntil != 0 && now >= p.DownedUntil) {
    p.DownedUntil = 0;
    moveToSpawn(p);
    p.SavedForm = 0;
    p.SpawnUntil = now + kSpawnProtectSec;
  }
}

}  // namespace vrd
