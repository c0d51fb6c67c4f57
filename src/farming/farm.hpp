// The farm map and its creatures: the obstacle grid, the nine named areas, the roster
// of 28 creatures, and what a player sees of them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "farming/kinds.hpp"
#include "json/writer.hpp"
#include "world/records.hpp"

namespace vrd {

struct FarmArea {
  std::string_view Name;
  double X;
  double Z;
};

extern const std::array<FarmArea, 9> farmAreas;

struct FarmEnemy {
  // Public: sent to clients, in this order.
  std::string ID;  // "mob-1" .. "mob-28"
  CreatureKindId Kind = kBoss;
  double X = 0;
  double Z = 0;
  double Yaw = 0;
  int64_t HP = 0;
  int64_t MaxHP = 0;
  int64_t Phase = 1;
  double Radius = 0;
  bool Casting = false;
  // Private: never leave the server.
  double homeX = 0;
  double homeZ = 0;
  Time ready = kDawn;                // earliest instant of the next wind-up
  Time impact = kDawn;               // instant at which the running wind-up strikes
  Time revive = kDawn;               // instant at which a dead creature comes back
  std::optional<Map<int64_t>> hits;  // damage credited per player name since the last reset
  bool practice = false;             // a test soul hit it since the last reset: no loot
};

// The 28 creatures at their homes, in roster order.
std::vector<FarmEnemy> newFarming();

// True when (x, z) lies inside one of the 23 obstacles.
bool farmingWall(double x, double z);

// The living creatures strictly closer than 62 to the player, in roster order; none in
// the arena.
std::vector<const FarmEnemy*> farmView(const std::vector<FarmEnemy>& farm, const Player& p);

// The client JSON of a creature (its ten public fields) and of an area.
void write(json::Writer& w, const FarmEnemy& e);
void write(json::Writer& w, const FarmArea& a);
// Every area of farmAreas, in table order, as one JSON array: written once, pasted into
// every state reply.
std::string_view areasText();

}  // namespace vrd
