// The creatures' own behaviour: chase, wind up, strike, return home, heal and revive.
#pragma once
#include <vector>

#include "farming/farm.hpp"
#include "world/clock.hpp"
#include "world/records.hpp"

namespace vrd {

// One creature tick. t is the firing instant of the timer (not a fresh clock reading)
// and dt the seconds since the previous firing, already capped by the caller. Runs
// under the world lock; changes creatures and the players they strike.
void tickFarming(std::vector<FarmEnemy>& farm, DB& db, Time t, double dt);

}  // namespace vrd
