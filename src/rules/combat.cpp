/*
 * Checks an attack on another player, or a rescue, against the state of both sides and applies it
 * when nothing refuses it. attackPlayer tests its refusals in a fixed order, so the first that
 * fits decides the text returned; then it takes the Ki, stamps the times and deals the damage. A
 * victim left without HP goes to knockOut, whose downed state in the arena is what rescue undoes.
 */
#include "rules/combat.hpp"

#include <algorithm>
#include <cmath>

#include "rules/attacks.hpp"
#include "rules/catalogue.hpp"
#include "rules/knockout.hpp"
#include "world/common_rules.hpp"

namespace vrd {

namespace {

constexpr std::string_view kTrialNoPvP = "PvP desativado no teste ADM";
constexpr std::string_view kBadTarget = "Alvo inválido";
constexpr std::string_view kProtected = "Combate protegido";
constexpr std::string_view kAwaitingRescue = "Jogador aguardando resgate";
constexpr std::string_view kPowerGap = "Diferença de poder excessiva";
constexpr std::string_view kNoRescue = "Resgate indisponível";

constexpr double kMaxPowerRatio = 1.8;
constexpr double kBaseDamage = 12, kMinDamage = 4, kMaxDamage = 45;
constexpr double kRescueX = 135, kRescueZ = 125;
constexpr int64_t kKillRewardWait = 30, kKillCoins = 50;
constexpr int64_t kRescueCoins = 25;

double distance(const Player& a, const Player& b) { return std::hypot(a.X - b.X, a.Z - b.Z); }

// Damage from the two powers. 0 ÷ 0 (neither player has a soul) and ∞ ÷ ∞ have no
// ratio; they deal the floor rather than turn NaN into an integer.
int64_t damage(double attackerPower, double victimPower, double multiplier) {
  // Powers 138 against 92 with multiplier 1 give 1.5 × 12 = 18; the final cast drops any fraction.
  double d = attackerPower / victimPower;
  d = d * kBaseDamage;
  d = d * multiplier;
  if (std::isnan(d)) return static_cast<int64_t>(kMinDamage);
  d = std::min(kMaxDamage, d);
  d = std::max(kMinDamage, d);
  return static_cast<int64_t>(d);
}

}  // namespace

Verdict attackPlayer(const Config& c, Player& attacker, Player* victim, std::string_view action, Time now) {
  const int64_t t = now.sec();
  if (attacker.Trial) return kTrialNoPvP;
  if (!victim || victim == &attacker || !recentlySeen(*victim, t)) return kBadTarget;
  if (victim->Arena != attacker.Arena) return kBadTarget;
  if (attacker.Medic || !attacker.PvP || !victim->PvP || victim->Medic || victim->SpawnUntil > t) return kProtected;
  // Two players without a team both hold an empty name, which must not make them teammates.
  if (!attacker.Team.empty() && attacker.Team == victim->Team) return kProtected;
  if (victim->DownedUntil > t) return kAwaitingRescue;

  const Attack& a = attackNamed(action);
  if (a.special() && !cooled(t, attacker.*a.stamp, a.cooldownSec)) return a.cooling;
  const Soul* s = active(attacker);
  const double range = attackReach(s, a.range, a.special());
  const double factor = fightsUpClose(s) ? a.upCloseFactor : a.damageFactor;  // and a weaker ultimate

  if (attacker.Energy < a.cost) return kNoKi;
  if (distance(attacker, *victim) > range) return kOutOfRange;
  const double pa = power(c, attacker), pv = power(c, *victim);
  // A victim without a soul has power 0, so any positive power exceeds the limit. Two soulless
  // players pass, since 0 > 0 is false, and reach the NaN case in damage.
  if (pa > kMaxPowerRatio * pv) return kPowerGap;
  if (attacker.LastHit > now.ms - kAttackPauseMs) return kAttackPause;

  // The last refusal is behind: fields change only from here on.
  attacker.LastHit = now.ms;
  attacker.Energy -= a.cost;
  if (a.special()) attacker.*a.stamp = t;

  victim->HP -= damage(pa, pv, factor);
  if (victim->HP <= 0) {
    knockOut(*victim, t, Striker::Player);
    // Training stamps the same field, so it delays this reward as well. The comparison is strict:
    // with a stamp of 100, a kill at 130 pays nothing and one at 131 pays.
    if (attacker.LastRewardFight < t - kKillRewardWait) {
      attacker.Coins += kKillCoins;
      attacker.LastRewardFight = t;
    }
  }
  return {};
}

Verdict rescue(Player& rescuer, Player* victim, Time now) {
  const int64_t t = now.sec();
  if (!rescuer.Medic || !rescuer.Arena || !victim || !victim->Arena || victim->DownedUntil <= t ||
      distance(rescuer, *victim) > kRescueReach || !cooled(t, rescuer.LastRescue, kRescueWait))
    return kNoRescue;
  rescuer.LastRescue = t;
  victim->DownedUntil = 0;
  victim->X = kRescueX;
  victim->Z = kRescueZ;
  victim->HP = kFullHP;
  // knockOut put this form aside before zeroing Form.
  victim->Form = victim->SavedForm;
  victim->SavedForm = 0;
  victim->SpawnUntil = t + kSpawnProtectSec;
  rescuer.Coins += kRescueCoins;
  return {};
}

}  // namespace vrd
