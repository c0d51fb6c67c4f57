// Facts about players that rules of several layers share, each defined once: who is
// online, where the spawn point lies, and when a cooldown has passed.
#pragma once
#include <cstdint>

#include "world/records.hpp"

namespace vrd {

// A player stays online for this long after its last authenticated request.
inline constexpr int64_t kOnlineWindow = 20;  // seconds

// Seen less than 20 s ago (LastSeen later than now − 20): who is listed to others,
// counted against the player limit, chased by creatures, paid for a kill and watched
// by the save.
inline bool online(const Player& p, int64_t now) { return p.LastSeen > now - kOnlineWindow; }

// Seen 20 s ago or later (LastSeen not earlier than now − 20), the boundary second
// included: whom an attack or a trade may still name, and who comes back without
// meeting the player limit.
inline bool recentlySeen(const Player& p, int64_t now) { return p.LastSeen >= now - kOnlineWindow; }

// Where players start, come back after a knock-out and enter or leave the arena.
inline constexpr double kSpawnX = 125, kSpawnZ = 125;

inline void moveToSpawn(Player& p) {
  p.X = kSpawnX;
  p.Z = kSpawnZ;
}

// Whether wait has passed since `since` (both in the same unit). Stamps may come from
// the world file, so no now − since is formed: it could overflow.
inline constexpr bool cooled(int64_t now, int64_t since, int64_t wait) { return since <= now - wait; }

}  // namespace vrd
