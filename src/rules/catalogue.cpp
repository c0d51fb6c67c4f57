/*
 * Turns hero and variant names into model numbers, and a player's active soul into attack reach
 * and combat power. Names are matched by linear scans over small tables, and the callers here
 * replace a miss (-1 or null) by a default. power chains the rest: active picks the soul, level
 * adjusts it for the arena.
 */
#include "rules/catalogue.hpp"

#include <algorithm>
#include <cmath>

namespace vrd {

namespace {

struct ModelClass {
  std::string_view hero;
  int cls;
};
constexpr ModelClass kModelClasses[] = {
    {"Vegeta", 1}, {"Bills", 2}, {"Gojo", 2},  {"Mechaman", 5},  {"Freeza", 3},    {"Vessel", 3},
    {"Slayer", 8}, {"Ninja", 4}, {"Broly", 6}, {"Werebeast", 6}, {"Webrunner", 7}, {"Gohan", 8},
};

// Position of the first class named hero, or -1.
int classIndex(std::string_view hero) {
  for (size_t i = 0; i < heroClasses.size(); ++i)
    if (heroClasses[i] == hero) return static_cast<int>(i);
  return -1;
}

}  // namespace

int heroModelClass(std::string_view hero) {
  for (const auto& m : kModelClasses)
    if (m.hero == hero) return m.cls;
  return -1;
}

const Soul* ownedSoul(const Player& p, std::string_view id) {
  for (const Soul& s : p.Souls)
    if (s.ID == id) return &s;
  return nullptr;
}

Soul* active(Player& p) {
  if (p.Trial) return &*p.Trial;
  return const_cast<Soul*>(ownedSoul(p, p.Active));
}

const Soul* active(const Player& p) { return active(const_cast<Player&>(p)); }

int64_t level(const Soul* s, const Player& p) {
  if (!s) return 1;
  if (p.Arena && s->Level < 30) return 30;
  return s->Level;
}

int64_t modelID(const Soul* s) {
  if (!s) return 2;
  int64_t c = std::max(classIndex(s->Hero), 0);
  // A special hero overrides the list position: Vegeta is in no class list, so c starts at 0 and
  // becomes 1; Arcane at rarity 2 then gives 24 + 6 + 2 = 32.
  if (int m = heroModelClass(s->Hero); m >= 0) c = m;
  int64_t v = 0;
  for (size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == s->Variant) v = static_cast<int64_t>(i);
  // Each variant has six slots: a rarity outside 0..5 would spill into a neighbour's numbers.
  int64_t r = std::clamp<int64_t>(s->Rarity, 0, 5);
  return c * 24 + v * 6 + r;
}

bool fightsUpClose(const Soul* s) { return s && s->Hero == "Werebeast"; }

double attackReach(const Soul* s, double range, bool special) {
  return special && fightsUpClose(s) ? range / 2 : range;
}

double power(const Config& c, const Player& p) {
  const Soul* s = active(p);
  if (!s) return 0;
  auto it = c.Powers.find(s->Hero);
  int64_t b = it == c.Powers.end() ? 0 : it->second;
  // A configured 0 counts as missing too.
  if (b == 0) {
    int i = classIndex(s->Hero);
    b = i >= 0 ? classPowers[i] : 0;
  }
  double m = std::max(1.0, static_cast<double>(b));
  double rarity = std::pow(1.27, static_cast<double>(s->Rarity));
  double L = static_cast<double>(level(s, p));
  // Fighter with base 92, rarity 0, level 50 and form 0: 92 × 1.5 = 138.
  return ((rarity * m) * (L / 50.0 + 0.5)) * (1.0 + static_cast<double>(p.Form) * 0.08);
}

}  // namespace vrd
