// The creature tick. The players a creature may chase or strike are gathered once per
// tick, before any creature acts, as pointers to the live records: a player knocked out
// by one creature is already spawn-protected when the next one strikes.
#include "farming/tick.hpp"

#include <algorithm>
#include <cmath>

#include "rules/catalogue.hpp"
#include "rules/knockout.hpp"
#include "world/common_rules.hpp"

namespace vrd {

namespace {

using Behaviour = CreatureKind::Hunt;

constexpr double kLeash = 27;           // players farther from home are ignored
constexpr double kStrikeMargin = 0.65;  // strike radius beyond the attack range
constexpr double kAtHome = 0.08;
constexpr int64_t kReviveBanMs = 2000;  // no wind-up this long after coming back

int64_t pauseMs(int64_t phase) { return 3200 - 370 * phase; }

double reach(const Behaviour& b, int64_t phase) { return phase * b.reachPerPhase + b.reach; }

bool protectedAt(const Player& p, int64_t tu) { return tu < p.SpawnUntil; }

bool eligible(const Player& p, int64_t tu) { return !p.Arena && !p.Medic && p.RestAt == 0 && online(p, tu); }

std::vector<Player*> farmingPlayers(std::span<Player* const> candidates, int64_t tu) {
  std::vector<Player*> out;
  out.reserve(32);  // room for every online player: at most 20
  for (Player* p : candidates)
    if (eligible(*p, tu)) out.push_back(p);
  return out;
}

void strike(FarmEnemy& e, const Behaviour& b, const std::vector<Player*>& players, Time t, int64_t tu) {
  e.Casting = false;
  for (Player* p : players) {
    if (protectedAt(*p, tu) || std::hypot(p->X - e.X, p->Z - e.Z) > e.Radius) continue;
    int64_t d = e.Phase * b.damagePerPhase + b.damage;
    if (const Soul* s = active(*p); s && s->Variant == "Titan") d = std::max<int64_t>(1, 4 * d / 5);
    p->HP -= d;
    if (p->HP <= 0) knockOut(*p, tu, Striker::Creature);
  }
  e.ready = t.plusMs(pauseMs(e.Phase));
}

// Chase the nearest player near home, wind up when in reach, or walk home and heal.
void hunt(FarmEnemy& e, const Behaviour& b, const std::vector<Player*>& players, Time t, int64_t tu, double dt) {
  const Player* best = nullptr;
  double bestD = b.aggro;
  for (const Player* p : players) {
    if (protectedAt(*p, tu) || std::hypot(p->X - e.homeX, p->Z - e.homeZ) > kLeash) continue;
    if (double d = std::hypot(p->X - e.X, p->Z - e.Z); d < bestD) {
      best = p;
      bestD = d;
    }
  }
  double r = reach(b, e.Phase);
  if (best && bestD < r) {
    if (t < e.ready) return;
    e.Radius = r + kStrikeMargin;
    e.impact = t.plusMs(b.windUpMs);
    e.Casting = true;
    return;
  }
  double dx = (best ? best->X : e.homeX) - e.X;
  double dz = (best ? best->Z : e.homeZ) - e.Z;
  double dist = std::hypot(dx, dz);
  if (!best && dist < kAtHome) {
    e.HP = e.MaxHP;
    e.Phase = 1;
    e.hits.reset();
    e.practice = false;
    return;
  }
  // Each axis moves on its own, so a creature slides along an obstacle it runs into.
  double step = std::min(dist, (e.Phase * b.speedPerPhase + b.speed) * dt);
  if (double nx = e.X + step * (dx / dist); !farmingWall(nx, e.Z)) e.X = nx;
  if (double nz = e.Z + step * (dz / dist); !farmingWall(e.X, nz)) e.Z = nz;
  e.Yaw = std::atan2(-dx, -dz);
}

}  // namespace

void tickFarming(std::vector<FarmEnemy>& farm, DB& db, Time t, double dt) {
  std::vector<Player*> all;
  for (const auto& [name, p] : db.Players)
    if (eligible(p, t.sec())) all.push_back(find(db.Players, name));
  tickFarming(farm, all, t, dt);
}

void tickFarming(std::vector<FarmEnemy>& farm, std::span<Player* const> candidates, Time t, double dt) {
  const int64_t tu = t.sec();
  const std::vector<Player*> players = farmingPlayers(candidates, tu);
  for (FarmEnemy& e : farm) {
    const Behaviour& b = kindOf(e.Kind).hunt;
    if (e.HP <= 0) {
      if (t < e.revive) continue;
      e.HP = e.MaxHP;
      e.Phase = 1;
      e.X = e.homeX;
      e.Z = e.homeZ;
      e.ready = t.plusMs(kReviveBanMs);
      e.practice = false;
    }
    if (e.Casting) {
      if (!(t < e.impact)) strike(e, b, players, t, tu);
      continue;
    }
    hunt(e, b, players, t, tu, dt);
  }
}

}  // namespace vrd
