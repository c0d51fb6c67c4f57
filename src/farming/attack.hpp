// Players' attacks on farm creatures, and the loot of a kill. The attacks themselves
// (cost, range, cooldown, pause and their refusals) are the rows of rules/attacks.hpp.
#pragma once
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/random.hpp"
#include "farming/farm.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

inline constexpr std::string_view kFarmingUnavailable = "Farming indisponível";
inline constexpr std::string_view kCreatureUnavailable = "Criatura indisponível";
inline constexpr std::string_view kBehindObstacle = "Alvo atrás de obstáculo";

// Player p attacks the creature named id with "hit", "skill" or "ultimate" at instant
// t. Every check comes before any change, so a refusal leaves the world as it was. A
// kill pays every qualifying player credited in the creature's hits, looked up in
// db.Players; loot draws come from rnd.loot, new soul ids from uid(rnd).
Verdict attackFarm(std::vector<FarmEnemy>& farm, DB& db, Player& p, std::string_view action, std::string_view id,
                   Time t, Random& rnd);

}  // namespace vrd
