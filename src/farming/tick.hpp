// The creatures' own behaviour: chase, wind up, strike, return home, heal and revive.
#pragma once
#include <span>
#include <vector>

#include "base/clock.hpp"
#include "farming/farm.hpp"
#include "world/records.hpp"

namespace vrd {

// One creature tick. t is the firing instant of the timer (not a fresh clock reading)
// and dt the seconds since the previous firing, already capped by the caller. Runs
// under the world lock; changes creatures and the players they strike.
void tickFarming(std::vector<FarmEnemy>& farm, DB& db, Time t, double dt);

// The same, looking only at the given players, which must include every player who may
// be online: the server keeps such a list so that a tick does not visit every account.
void tickFarming(std::vector<FarmEnemy>& farm, std::span<Player* const> candidates, Time t, double dt);

}  // namespace vrd
