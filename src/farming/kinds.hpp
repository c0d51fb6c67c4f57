// The kinds of farm creature, one row each: health, how it hunts and what a kill is
// worth. The roster (map.cpp) places creatures by kind; the tick, the attacks and the
// published rule sheet read everything else from the row.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace vrd {

// The number is the "kind" that clients receive, and the row's place in the table.
enum CreatureKindId : int64_t { kBoss, kBossGuard, kLargeCreature, kSmallCreature };

struct CreatureKind {
  // Every value is base + phase × perPhase; only a kind with phases has per-phase terms.
  struct Hunt {
    double aggro;                 // only a player strictly closer than this is chased
    double reach, reachPerPhase;  // attack range
    int64_t windUpMs;
    int64_t damage, damagePerPhase;
    double speed, speedPerPhase;  // units per second
  };
  struct Loot {
    int64_t reviveSec;
    int64_t coins;
    int64_t gems;
    uint64_t dropOneIn;  // chance of a soul: 1 always, 0 never
    int64_t rarityFrom, rarityTo;
  };

  CreatureKindId id;
  std::string_view name;  // as players see it
  bool boss;              // the farm's boss, drawn and named apart
  int64_t maxHP;
  bool phases;  // enters phase 2 at two thirds of its health and phase 3 at one third
  Hunt hunt;
  Loot loot;
};

inline constexpr auto creatureKinds = std::to_array<CreatureKind>({
    {.id = kBoss,
     .name = "Skarnoth",
     .boss = true,
     .maxHP = 620,
     .phases = true,
     .hunt = {19, 3.8, 0.8, 720 + 220, 15, 5, 1.5, 0.48},
     .loot = {95, 500, 15, 1, 2, 5}},
    {.id = kBossGuard,
     .name = "Guarda",
     .boss = false,
     .maxHP = 75,
     .phases = false,
     .hunt = {14, 3.8, 0, 720, 9, 0, 2.2, 0},
     .loot = {21, 55, 2, 6, 0, 2}},
    {.id = kLargeCreature,
     .name = "Fera grande",
     .boss = false,
     .maxHP = 66,
     .phases = false,
     .hunt = {13, 2.15, 0, 720, 11, 0, 2.5, 0},
     .loot = {16, 35, 1, 6, 0, 2}},
    {.id = kSmallCreature,
     .name = "Fera pequena",
     .boss = false,
     .maxHP = 25,
     .phases = false,
     .hunt = {10, 1.55, 0, 720, 4, 0, 3.0, 0},
     .loot = {12, 15, 0, 0, 0, 0}},
});

constexpr bool rowsInPlace() {
  for (size_t i = 0; i < creatureKinds.size(); ++i)
    if (creatureKinds[i].id != static_cast<int64_t>(i)) return false;
  return true;
}
static_assert(rowsInPlace(), "each kind's row sits at its number");

inline const CreatureKind& kindOf(CreatureKindId k) { return creatureKinds[static_cast<size_t>(k)]; }

}  // namespace vrd
