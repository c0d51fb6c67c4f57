// The rules that every world built by player actions keeps, checked from outside.
#pragma once
#include <string>
#include <vector>

#include "farming/farm.hpp"
#include "world/records.hpp"

namespace vrd::fuzz {

// Aborts when the world breaks a lasting rule: team membership and sizes, one trade per
// player, unique souls, non-negative currencies, health, energy, form and position in
// their ranges, the active soul owned, creatures within their health and phases.
void checkWorld(const DB& db, const std::vector<FarmEnemy>& farm);

// Every soul id of the world, sorted (an id that appears twice is listed twice).
std::vector<std::string> soulIds(const DB& db);

// Everything an action or a tick may change, as one text: the world file's bytes, the
// players' fields that are never persisted, and the creatures with their private state.
std::string fingerprint(const DB& db, const std::vector<FarmEnemy>& farm);

// Writes the world, reads it back over the defaults and writes it again; aborts unless
// the read succeeds and both writings are the same bytes. Returns the world as read
// back, which is what a restart would find.
DB roundTrip(const DB& db);

}  // namespace vrd::fuzz
