// Helpers shared by the rule tests: soul and player builders, and a full picture of a
// player to prove that a refusal changed nothing.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "json/writer.hpp"
#include "world/json_forms.hpp"
#include "world/records.hpp"

namespace vrd::test {

inline Soul makeSoul(std::string id, std::string hero, int64_t rarity = 0, int64_t level = 1,
                     std::string variant = "Phantom") {
  return Soul{std::move(id), std::move(hero), rarity, std::move(variant), level};
}

// A player holding one soul, equipped.
inline Player withSoul(Soul s) {
  Player p;
  p.Name = "ana";
  p.HP = 100;
  p.X = p.Z = 125;
  p.Active = s.ID;
  p.Souls.push_back(std::move(s));
  return p;
}

// Every field, persisted or not: two equal pictures mean an untouched player.
inline std::string picture(const Player& p) {
  std::string out;
  json::Writer w(out);
  write(w, p);
  if (p.Trial) write(w, *p.Trial);
  for (int64_t v : {p.LastSeen, p.LastHit, p.LastMove, p.LastRewardFight}) w.i64(v);
  return out;
}

}  // namespace vrd::test
