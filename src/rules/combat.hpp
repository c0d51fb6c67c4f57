// Fights between players: the three attacks, death by another player, the arena's
// downed state, and the medic's rescue. A refused attack or rescue changes no field.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

// "hit", "skill" or "ultimate" (anything else counts as "hit") by attacker on the player
// the request named; victim may be null or the attacker itself. Damage scales with the
// ratio of the two powers, clamped to 4..45; a victim brought to 0 HP dies: downed for
// 30 s in the arena, sent to the spawn point outside it.
Verdict attackPlayer(const Config& c, Player& attacker, Player* victim, std::string_view action, Time now);

// How near a medic must stand to rescue, and how long between two rescues.
inline constexpr double kRescueReach = 4;
inline constexpr int64_t kRescueWait = 5;

// A medic in the arena picks up a downed player within 4 units, at most every 5 s.
Verdict rescue(Player& rescuer, Player* victim, Time now);

}  // namespace vrd
