// Attacks on creatures, with the same rows as attacks on players (rules/attacks.hpp).
#include "farming/attack.hpp"

#include <algorithm>
#include <cmath>

#include "rules/attacks.hpp"
#include "rules/catalogue.hpp"
#include "world/common_rules.hpp"

namespace vrd {

namespace {

constexpr int64_t kMinCredit = 8;  // less damage than this (or the whole health) earns nothing
constexpr double kPayRange = 24;   // participants farther from the kill earn nothing

// True when an obstacle lies on one of the seven inner points of the line; the end
// points themselves are not tested.
bool blocked(double px, double pz, double cx, double cz) {
  for (int j = 1; j <= 7; ++j)
    if (farmingWall(px + (cx - px) * (j * 0.125), pz + (cz - pz) * (j * 0.125))) return true;
  return false;
}

void pay(Player& p, const FarmEnemy& e, Random& rnd) {
  const CreatureKind::Loot& l = kindOf(e.Kind).loot;
  p.Coins += l.coins;
  p.Gems += l.gems;
  if (l.dropOneIn == 0 || (l.dropOneIn > 1 && rnd.loot(l.dropOneIn) != 0)) return;
  int64_t rarity = l.rarityFrom + static_cast<int64_t>(rnd.loot(l.rarityTo - l.rarityFrom + 1));
  std::string_view hero = heroClasses[rnd.loot(heroClasses.size())];
  std::string_view variant = variants[rnd.loot(3)];  // never the administrators' variant
  p.Souls.push_back(Soul{uid(rnd), std::string(hero), rarity, std::string(variant), 1});
}

void payKill(FarmEnemy& e, DB& db, int64_t ts, Random& rnd) {
  if (e.practice) return;
  for (const auto& [name, credited] : *e.hits) {
    Player* p = find(db.Players, name);
    if (!p || p->Trial || p->Arena || !online(*p, ts)) continue;
    if (credited < std::min(e.MaxHP, kMinCredit) || std::hypot(p->X - e.X, p->Z - e.Z) > kPayRange) continue;
    pay(*p, e, rnd);
  }
}

}  // namespace

Verdict attackFarm(std::vector<FarmEnemy>& farm, DB& db, Player& p, std::string_view action, std::string_view id,
                   Time t, Random& rnd) {
  const int64_t ts = t.sec();
  const Soul* s = active(p);
  if (!s || p.Arena || p.Medic) return kFarmingUnavailable;
  auto it = std::find_if(farm.begin(), farm.end(), [id](const FarmEnemy& e) { return e.ID == id; });
  if (it == farm.end() || it->HP <= 0) return kCreatureUnavailable;
  FarmEnemy& e = *it;

  // The dispatcher sends only the three attack names; anything else is a plain hit.
  const Attack& a = attackNamed(action);
  // Elapsed-time tests are written against t so that no stored instant can overflow them.
  if (a.special() && !cooled(ts, p.*a.stamp, a.cooldownSec)) return a.cooling;
  const double range = attackReach(s, a.range, a.special());
  if (std::hypot(p.X - e.X, p.Z - e.Z) > range) return kOutOfRange;
  if (blocked(p.X, p.Z, e.X, e.Z)) return kBehindObstacle;
  if (p.Energy < a.cost) return kNoKi;
  if (p.LastHit > t.ms - kAttackPauseMs) return kAttackPause;

  p.LastHit = t.ms;
  p.Energy -= a.cost;
  if (a.special()) p.*a.stamp = ts;

  int64_t d = a.creatureDamage;
  if (s->Variant == "Arcane" && a.special()) d = a.creatureDamage * 6 / 5;
  if (s->Variant == "Phantom" && !a.special()) d += 3;
  d += s->Level / 3 + s->Rarity * 2 + p.Form * 2;

  if (!e.hits) e.hits.emplace();
  if (p.Trial)
    e.practice = true;  // a test soul's fight earns nobody anything
  else
    (*e.hits)[p.Name] += std::min(e.HP, d);
  e.HP = std::max<int64_t>(0, e.HP - d);
  if (kindOf(e.Kind).phases) e.Phase = 3 * e.HP <= e.MaxHP ? 3 : 3 * e.HP <= 2 * e.MaxHP ? 2 : 1;
  if (e.HP > 0) return {};

  e.Casting = false;
  e.revive = t.plusMs(kindOf(e.Kind).loot.reviveSec * 1000);
  payKill(e, db, ts, rnd);
  e.hits.reset();
  return {};
}

}  // namespace vrd
