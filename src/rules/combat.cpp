#include "rules/combat.hpp"

#include <algorithm>
#include <cmath>

#include "rules/catalogue.hpp"
#include "world/common_rules.hpp"

namespace vrd {

namespace {

constexpr std::string_view kTrialNoPvP = "PvP desativado no teste ADM";
constexpr std::string_view kBadTarget = "Alvo inválido";
constexpr std::string_view kProtected = "Combate protegido";
constexpr std::string_view kAwaitingRescue = "Jogador aguardando resgate";
constexpr std::string_view kSkillCooling = "Especial em recarga";
constexpr std::string_view kUltCooling = "Ultimate em recarga";
constexpr std::string_view kNoKi = "Ki insuficiente";
constexpr std::string_view kOutOfRange = "Fora de alcance";
constexpr std::string_view kPowerGap = "Diferença de poder excessiva";
constexpr std::string_view kPause = "Recarga";
constexpr std::string_view kNoRescue = "Resgate indisponível";

constexpr int64_t kHitPauseMs = 800;
constexpr int64_t kSkillWait = 15, kUltWait = 60;
constexpr double kMaxPowerRatio = 1.8;
constexpr double kBaseDamage = 12, kMinDamage = 4, kMaxDamage = 45;
constexpr int64_t kFullHP = 100;
constexpr double kRescueX = 135, kRescueZ = 125;
constexpr int64_t kDownedFor = 30;
constexpr int64_t kProtectFor = 15, kLongProtectFor = 60, kLongProtectEvery = 5;
constexpr int64_t kKillRewardWait = 30, kKillCoins = 50;
constexpr double kRescueReach = 4;
constexpr int64_t kRescueWait = 5, kRescueCoins = 25;

struct Attack {
  int64_t cost = 0;
  double range = 5;
  double multiplier = 1;
};

double distance(const Player& a, const Player& b) { return std::hypot(a.X - b.X, a.Z - b.Z); }

// Damage from the two powers. 0 ÷ 0 (neither player has a soul) and ∞ ÷ ∞ have no
// ratio; they deal the floor rather than turn NaN into an integer.
int64_t damage(double attackerPower, double victimPower, double multiplier) {
  double d = attackerPower / victimPower;
  d = d * kBaseDamage;
  d = d * multiplier;
  if (std::isnan(d)) return static_cast<int64_t>(kMinDamage);
  d = std::min(kMaxDamage, d);
  d = std::max(kMinDamage, d);
  return static_cast<int64_t>(d);
}

void die(Player& victim, int64_t now) {
  ++victim.Deaths;
  victim.HP = kFullHP;
  if (victim.Arena) {
    victim.DownedUntil = now + kDownedFor;
    victim.SavedForm = victim.Form;
  } else {
    moveToSpawn(victim);
  }
  victim.Form = 0;
  victim.SpawnUntil = now + (victim.Deaths % kLongProtectEvery == 0 ? kLongProtectFor : kProtectFor);
}

}  // namespace

Verdict attackPlayer(const Config& c, Player& attacker, Player* victim, std::string_view action, Time now) {
  const int64_t t = now.sec();
  if (attacker.Trial) return kTrialNoPvP;
  if (!victim || victim == &attacker || !recentlySeen(*victim, t)) return kBadTarget;
  if (victim->Arena != attacker.Arena) return kBadTarget;
  if (attacker.Medic || !attacker.PvP || !victim->PvP || victim->Medic || victim->SpawnUntil > t) return kProtected;
  if (!attacker.Team.empty() && attacker.Team == victim->Team) return kProtected;
  if (victim->DownedUntil > t) return kAwaitingRescue;

  Attack a;
  const bool skill = action == "skill", ult = action == "ultimate";
  if (skill) {
    if (!cooled(t, attacker.LastSkill, kSkillWait)) return kSkillCooling;
    a = {20, 8, 1.5};
  } else if (ult) {
    if (!cooled(t, attacker.LastUlt, kUltWait)) return kUltCooling;
    a = {45, 12, 2.4};
  }
  const Soul* s = active(attacker);
  a.range = attackReach(s, a.range, skill || ult);
  if (ult && fightsUpClose(s)) a.multiplier = 1.6;  // and a weaker ultimate

  if (attacker.Energy < a.cost) return kNoKi;
  if (distance(attacker, *victim) > a.range) return kOutOfRange;
  const double pa = power(c, attacker), pv = power(c, *victim);
  if (pa > kMaxPowerRatio * pv) return kPowerGap;
  if (attacker.LastHit > now.ms - kHitPauseMs) return kPause;

  attacker.LastHit = now.ms;
  attacker.Energy -= a.cost;
  if (skill) attacker.LastSkill = t;
  if (ult) attacker.LastUlt = t;

  victim->HP -= damage(pa, pv, a.multiplier);
  if (victim->HP <= 0) {
    die(*victim, t);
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
  victim->Form = victim->SavedForm;
  victim->SavedForm = 0;
  victim->SpawnUntil = t + kProtectFor;
  rescuer.Coins += kRescueCoins;
  return {};
}

}  // namespace vrd
