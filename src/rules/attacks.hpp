// The three attacks, one row each. Fights against players (combat.cpp) and against
// creatures (farming/attack.cpp) read them from here, and so does the published rule
// sheet: a cost, a range or a cooldown is written nowhere else. The cooldowns live on
// the player's own stamps, so the two kinds of fight share them.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "world/records.hpp"

namespace vrd {

struct Attack {
  std::string_view action;
  int64_t cost;              // Ki
  double range;              // before the soul's own reach (attackReach)
  int64_t cooldownSec;       // 0: none beyond the common pause
  int64_t Player::*stamp;    // when it last landed (seconds); null without a cooldown
  std::string_view cooling;  // the refusal while the cooldown runs
  double damageFactor;       // against a player: times the power ratio
  double upCloseFactor;      // the same, for a soul that fights up close
  int64_t creatureDamage;    // against a creature, before the soul's bonuses
  bool special() const { return stamp != nullptr; }
};

inline constexpr Attack kHit{"hit", 0, 5, 0, nullptr, {}, 1, 1, 12};
inline constexpr Attack kSkill{"skill", 20, 8, 15, &Player::LastSkill, "Especial em recarga", 1.5, 1.5, 29};
inline constexpr Attack kUltimate{"ultimate", 45, 12, 60, &Player::LastUlt, "Ultimate em recarga", 2.4, 1.6, 62};

inline constexpr std::array<const Attack*, 3> attacks = {&kHit, &kSkill, &kUltimate};

// The row of an attack name; anything else counts as a plain hit.
inline const Attack& attackNamed(std::string_view action) {
  for (const Attack* a : attacks)
    if (a->action == action) return *a;
  return kHit;
}

// The pause between two landed attacks of any kind, on LastHit (milliseconds).
inline constexpr int64_t kAttackPauseMs = 800;

inline constexpr std::string_view kNoKi = "Ki insuficiente";
inline constexpr std::string_view kOutOfRange = "Fora de alcance";
inline constexpr std::string_view kAttackPause = "Recarga";

}  // namespace vrd
