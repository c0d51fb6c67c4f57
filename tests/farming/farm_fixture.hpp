// Small builders shared by the farming tests.
#pragma once
#include <string>

#include "farming/farm.hpp"
#include "world/records.hpp"

namespace vrd::test {

// An instant well inside the real clock's range, on a whole second.
inline constexpr Time kT0 = Time::ofSec(1'700'000'000);

// An online player with a plain soul (no variant bonus), full health and energy, who
// can chase, be chased and be paid at t.
inline Player& addPlayer(DB& db, const std::string& name, double x, double z, Time t = kT0) {
  Player& p = db.Players[name];
  p.Name = name;
  p.X = x;
  p.Z = z;
  p.HP = 100;
  p.Energy = 100;
  p.LastSeen = t.sec();
  p.Souls.push_back(Soul{"soul-" + name, "Fighter", 0, "", 1});
  p.Active = "soul-" + name;
  return p;
}

// A fresh creature of the roster's first of that kind, moved so that its home is (x, z).
inline FarmEnemy creature(int64_t kind, double x, double z) {
  for (FarmEnemy& e : newFarming())
    if (e.Kind == kind) {
      e.X = e.homeX = x;
      e.Z = e.homeZ = z;
      return e;
    }
  return {};
}

}  // namespace vrd::test
