// What happens to a player brought to 0 HP, by another player or by a creature, and
// the protection that follows: one routine, so both kinds of fight settle it alike.
#pragma once
#include <cstdint>

#include "world/records.hpp"

namespace vrd {

// A player knocked out or back on their feet may not be struck for this long.
inline constexpr int64_t kSpawnProtectSec = 15;
// Every fifth death by another player earns a longer protection.
inline constexpr int64_t kLongProtectSec = 60, kLongProtectEvery = 5;
// A player knocked out in the arena waits this long for a rescue.
inline constexpr int64_t kDownedSec = 30;
inline constexpr int64_t kFullHP = 100;

enum class Striker { Player, Creature };

// Counts the death and restores the victim's health: downed in the arena, sent to the
// spawn point outside it, back in base form. A creature's victim also gets 60 Ki and
// never the longer protection.
void knockOut(Player& p, int64_t now, Striker by);

// Gets a downed player up at the spawn point once the downed time is over.
void settleDowned(Player& p, int64_t now);

}  // namespace vrd
