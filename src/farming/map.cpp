// The static side of the farm: obstacles, areas, the roster as built at start, and the
// per-player view of nearby creatures.
#include <cmath>
#include <string>

#include "farming/farm.hpp"

namespace vrd {

const std::array<FarmArea, 9> farmAreas = {{
    {"Bosque das Brasas", 50, 50},
    {"Cais Azul", 125, 50},
    {"Jardim Violeta", 200, 50},
    {"Pedreira do Sol", 50, 125},
    {"Praça Central", 125, 125},
    {"Fornalha", 200, 125},
    {"Margem Nebulosa", 50, 200},
    {"Dunas de Vidro", 125, 200},
    {"Domínio do Skarnoth", 200, 200},
}};

namespace {

// Half the side of an obstacle; a point exactly this far from a centre is outside.
constexpr double kHalfSide = 12.35;

// Creatures farther than this are not sent to the player.
constexpr double kViewRange = 62;

// The grid column (or row) whose obstacle span holds v, or -1 in a corridor. The spans
// are 25.3 apart, so at most one can hold v; NaN lies in none.
int obstacleSpan(double v) {
  for (int i = 0; i < 5; ++i)
    if (std::abs(v - (i * 50 + 25)) < kHalfSide) return i;
  return -1;
}

}  // namespace

bool farmingWall(double x, double z) {
  int i = obstacleSpan(x);
  int j = obstacleSpan(z);
  if (i < 0 || j < 0) return false;
  // The spawn square and the square at (75, 225) were left open.
  return !(i == 2 && j == 2) && !(i == 1 && j == 4);
}

std::vector<FarmEnemy> newFarming() {
  std::vector<FarmEnemy> farm;
  farm.reserve(28);
  auto add = [&farm](CreatureKindId kind, double x, double z) {
    FarmEnemy& e = farm.emplace_back();
    e.ID = "mob-" + std::to_string(farm.size());
    e.Kind = kind;
    e.X = e.homeX = x;
    e.Z = e.homeZ = z;
    e.HP = e.MaxHP = kindOf(kind).maxHP;
  };
  for (size_t i = 0; i < 8; ++i) {
    const FarmArea& a = farmAreas[i];
    // The spawn square's creatures stand further north, off the spawn point.
    double s = i == 4 ? 17 : 0;
    add(kLargeCreature, a.X, a.Z + 5 + s);
    add(kSmallCreature, a.X - 4, a.Z + 7 + s);
    add(kSmallCreature, a.X + 5, a.Z + 4 + s);
  }
  const FarmArea& boss = farmAreas[8];
  add(kBoss, boss.X, boss.Z + 5);
  add(kBossGuard, boss.X - 5, boss.Z - 6);
  add(kBossGuard, boss.X + 7, boss.Z - 5);
  add(kBossGuard, boss.X - 6, boss.Z + 11);
  return farm;
}

std::vector<const FarmEnemy*> farmView(const std::vector<FarmEnemy>& farm, const Player& p) {
  std::vector<const FarmEnemy*> seen;
  if (p.Arena) return seen;
  for (const FarmEnemy& e : farm)
    if (e.HP > 0 && std::hypot(p.X - e.X, p.Z - e.Z) < kViewRange) seen.push_back(&e);
  return seen;
}

void write(json::Writer& w, const FarmEnemy& e) {
  w.beginObject()
      .field("id", e.ID)
      .field("kind", static_cast<int64_t>(e.Kind))
      .field("x", e.X)
      .field("z", e.Z)
      .field("yaw", e.Yaw)
      .field("hp", e.HP)
      .field("max_hp", e.MaxHP)
      .field("phase", e.Phase)
      .field("radius", e.Radius)
      .field("casting", e.Casting)
      .endObject();
}

void write(json::Writer& w, const FarmArea& a) {
  w.beginObject().field("name", a.Name).field("x", a.X).field("z", a.Z).endObject();
}

std::string_view areasText() {
  static const std::string text = [] {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    for (const FarmArea& a : farmAreas) write(w, a);
    w.endArray();
    return out;
  }();
  return text;
}

}  // namespace vrd
