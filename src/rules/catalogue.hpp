// The hero catalogue: classes, variants, model numbers, and the power of a player's
// active soul. The order of the tables is part of the client contract: model numbers
// are computed from list positions.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "world/records.hpp"

namespace vrd {

inline constexpr std::array<std::string_view, 9> heroClasses = {"Fighter",    "Thor", "Místico",  "Guardião", "Ninja",
                                                                "Tecnomante", "Fera", "Corredor", "Vanguarda"};

inline constexpr std::array<std::string_view, 4> variants = {"Phantom", "Arcane", "Titan", "ADM"};

// Fallback base power by class index, when the configuration gives a hero none.
inline constexpr std::array<int64_t, 9> classPowers = {92, 96, 85, 90, 78, 88, 94, 79, 93};

// Class index whose model a special hero uses; -1 for any other name.
int heroModelClass(std::string_view hero);

// The first of p's own souls whose ID equals id; null when none. The test soul is not
// one of them.
const Soul* ownedSoul(const Player& p, std::string_view id);

// The soul a player plays: the test soul, else the first owned soul whose ID equals
// Active; null when none.
Soul* active(Player& p);
const Soul* active(const Player& p);

// The level that counts: 1 without a soul, at least 30 in the arena.
int64_t level(const Soul* s, const Player& p);

// Model number 0..215: class × 24 + variant × 6 + rarity; 2 without a soul.
int64_t modelID(const Soul* s);

// Combat power of the player's active soul; 0 without one.
double power(const Config& c, const Player& p);

// Whether soul s (null: none) fights up close, as the Werebeast does.
bool fightsUpClose(const Soul* s);

// How far an attack of soul s reaches, given the attack's usual range: a soul that
// fights up close reaches half as far with its special attacks (skill and ultimate);
// its plain hit is like everyone's. Fights against players and creatures alike.
double attackReach(const Soul* s, double range, bool special);

}  // namespace vrd
