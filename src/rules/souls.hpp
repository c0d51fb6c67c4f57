// Getting souls: the coin and gem cubes, fusing identical souls into the next rarity,
// and the administrators' test soul. Draws read the secure source only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/random.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

// 500 coins for one random soul of rarity 0..2, appended; Active does not change.
// Draw order: 3 secure bytes (hero, rarity, variant), then uid(rnd) for the new ID.
Verdict cube(Player& p, Random& rnd);

// 20 gems for one random "Phantom" soul of rarity 2 or 3, appended.
// Draw order: 2 secure bytes (hero, rarity), then uid(rnd) for the new ID.
Verdict gemCube(Player& p, Random& rnd);

// Consumes the listed souls (2 identical ones, 3 at rarity 4) and appends one of the
// next rarity, which becomes active; costs FusionCosts[rarity] coins. ids is null when
// the request had none. Draws uid(rnd) once, for the new ID.
Verdict fusion(Player& p, const List<std::string>* ids, const Config& c, Random& rnd);

// Removes every soul with this ID; the others keep their order.
void removeSoul(Player& p, std::string_view id);

// Puts on (value true) the test soul of model number `model` at `level`, or takes it
// off; administrators and the owner only, outside the arena and PvP.
Verdict setTrial(Player& p, bool value, int64_t model, int64_t level);

}  // namespace vrd
