// Helpers shared by the rule tests: scripted randomness, soul and player builders, and
// a full picture of a player to prove that a refusal changed nothing.
#pragma once
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>

#include "json/writer.hpp"
#include "world/json_forms.hpp"
#include "world/random.hpp"
#include "world/records.hpp"

namespace vrd::rules_test {

// Hands out the scripted bytes first, then 0x01, 0x02, ... so that later ids differ.
class ScriptedRandom final : public Random {
 public:
  ScriptedRandom(std::initializer_list<uint8_t> bytes = {}) : bytes_(bytes) {}
  void push(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }
  void secure(std::span<uint8_t> out) override {
    for (uint8_t& b : out) {
      if (bytes_.empty()) {
        b = ++counter_;
      } else {
        b = bytes_.front();
        bytes_.pop_front();
      }
      ++drawn_;
    }
  }
  uint64_t loot(uint64_t) override { return 0; }
  size_t drawn() const { return drawn_; }

 private:
  std::deque<uint8_t> bytes_;
  uint8_t counter_ = 0;
  size_t drawn_ = 0;
};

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

}  // namespace vrd::rules_test
