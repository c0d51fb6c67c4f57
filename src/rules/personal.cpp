/*
 * Applies the actions a player takes alone, each as a short run of refusals followed by the
 * writes. The waits are measured from time stamps kept on the player, and a successful action
 * renews its own stamp. rest and claimRest work as a pair through RestAt, where 0 means that no
 * rest is running; move can also end a rest, and then nothing is left to claim.
 */
#include "rules/personal.hpp"

#include <algorithm>
#include <cmath>

#include "rules/catalogue.hpp"
#include "world/common_rules.hpp"

namespace vrd {

namespace {

constexpr std::string_view kBadPosition = "Posição inválida";
constexpr std::string_view kBadSpeed = "Velocidade inválida";
constexpr std::string_view kMineRefused = "Mineração: vá à zona de cristais e aguarde a recarga";
constexpr std::string_view kRestCooling = "Descanso em recarga";
constexpr std::string_view kRestTooShort = "Descanse pelo menos 30 minutos";
constexpr std::string_view kTrainInTrial = "Treino indisponível no teste ADM";
constexpr std::string_view kUnavailable = "Indisponível";
constexpr std::string_view kTrainCooling = "Treino em recarga";
constexpr std::string_view kChargeRefused = "Recarga de Ki indisponível";
constexpr std::string_view kTransformRefused = "Transformação indisponível";
constexpr std::string_view kFormTooHigh = "Nível ou Ki insuficiente";
constexpr std::string_view kArenaInTrial = "Encerre o teste ADM para entrar na arena";
constexpr std::string_view kArenaClosed = "Fight Arena ainda fechada";
constexpr std::string_view kArenaOnly = "Apenas na arena";
constexpr std::string_view kNoSoul = "Alma ausente";
constexpr std::string_view kNoReward = "Recompensa indisponível";

constexpr double kMapMax = 250;
constexpr double kSpeed = 12, kSlack = 1, kMaxCredit = 2;  // units/s, units, s
constexpr double kRestRadius = 0.1;                        // a smaller step keeps the rest
constexpr double kMineX = 75, kMineZ = 225, kMineRadius = 9;

constexpr int64_t kMineCoins = 70, kMineGems = 2;
constexpr int64_t kRestCap = 14400;
constexpr int64_t kTrainCoins = 100, kMaxLevel = 50;
constexpr int64_t kChargeKi = 25, kMaxKi = 100;
constexpr int64_t kMaxForm = 10;

}  // namespace

Verdict move(Player& p, double x, double z, double yaw, Time now) {
  const double dist = std::hypot(x - p.X, z - p.Z);
  // A player who walks away stops resting, even if the step is refused below.
  if (p.RestAt != 0 && dist > kRestRadius) p.RestAt = 0;

  // Written so that NaN fails every comparison and lands on the refusal.
  const bool onMap = x >= 0 && x <= kMapMax && z >= 0 && z <= kMapMax;
  if (!onMap || std::isnan(yaw)) return kBadPosition;

  // LastMove is in milliseconds, while the speed is per second.
  double t = static_cast<double>(now.ms - p.LastMove) / 1000.0;
  // A player with no accepted move yet gets the full credit.
  if (p.LastMove == 0 || t > kMaxCredit) t = kMaxCredit;
  // Half a second allows 12 × 0.5 + 1 = 7 units; the cap of 2 s allows 25 at most.
  if (dist > kSpeed * t + kSlack) return kBadSpeed;

  p.X = x;
  p.Z = z;
  p.Yaw = yaw;
  // Only an accepted move restarts the clock, so after a refusal the credit keeps growing up to
  // the cap.
  p.LastMove = now.ms;
  return {};
}

Verdict mine(Player& p, Time now) {
  if (p.Arena || std::hypot(p.X - kMineX, p.Z - kMineZ) > kMineRadius || !cooled(now.sec(), p.LastMine, kMineWait))
    return kMineRefused;
  p.LastMine = now.sec();
  p.Coins += kMineCoins;
  p.Gems += kMineGems;
  return {};
}

Verdict rest(Player& p, Time now) {
  // A rest already running is refused with the same text, so its start time cannot be overwritten.
  if (p.RestAt != 0 || !cooled(now.sec(), p.RestReward, kRestWait)) return kRestCooling;
  p.RestAt = now.sec();
  p.Trial.reset();
  p.LastSeen = 0;
  return {};
}

Verdict claimRest(Player& p, Time now) {
  const int64_t t = now.sec();
  if (p.RestAt == 0 || !cooled(t, p.RestAt, kRestMin)) return kRestTooShort;
  const int64_t rested = cooled(t, p.RestAt, kRestCap) ? kRestCap : t - p.RestAt;
  // Whole minutes only: 1800 s and 1859 s both pay 30 coins, and the cap of 14400 s pays 240.
  p.Coins += rested / 60;
  p.RestAt = 0;
  // The wait for the next rest counts from this claim, not from the start of the rest.
  p.RestReward = t;
  return {};
}

Verdict train(Player& p, Soul* soul, Time now) {
  if (p.Trial) return kTrainInTrial;
  if (!soul || p.Medic) return kUnavailable;
  // The stamp is shared with the coins for a kill in attackPlayer: a paid kill holds up training,
  // and training holds up the next paid kill.
  if (!cooled(now.sec(), p.LastRewardFight, kTrainWait)) return kTrainCooling;
  p.LastRewardFight = now.sec();
  p.Coins += kTrainCoins;
  // At the top level training still pays its coins.
  if (soul->Level < kMaxLevel) ++soul->Level;
  return {};
}

Verdict charge(Player& p, Time now) {
  if (p.Medic || !cooled(now.sec(), p.LastCharge, kChargeWait)) return kChargeRefused;
  p.LastCharge = now.sec();
  // From 90 Ki this gives 100, not 115.
  p.Energy = std::min(p.Energy + kChargeKi, kMaxKi);
  return {};
}

Verdict transform(Player& p, const Soul* soul, bool value) {
  if (p.Medic || !soul) return kTransformRefused;
  if (!value) {
    // Dropping back to base form costs no Ki and refunds none.
    p.Form = 0;
    return {};
  }
  // Form n + 1 needs level 5n + 5. The cap is tested first (same text), so a huge form
  // read from the world file never reaches the product.
  if (p.Form >= kMaxForm || soul->Level < 5 * p.Form + 5 || p.Energy < kFormCost) return kFormTooHigh;
  // The test above reads the stored level, so the arena's minimum of 30 does not help here. Going
  // from form 9 to 10 needs 5 × 9 + 5 = 50, the level at which train stops.
  ++p.Form;
  p.Energy -= kFormCost;
  return {};
}

Verdict pvp(Player& p, bool value) {
  // A medic or a test soul turns a request for true into false, and the caller still gets success.
  p.PvP = value && !p.Medic && !p.Trial;
  return {};
}

Verdict arena(Player& p, const Config& c, bool value) {
  // Only entering can be refused, so nobody is held in the arena when it closes.
  if (value && p.Trial) return kArenaInTrial;
  if (value && !c.Arena) return kArenaClosed;
  p.Arena = value;
  p.PvP = false;
  p.Medic = false;
  moveToSpawn(p);
  return {};
}

Verdict medic(Player& p, bool value) {
  if (!p.Arena) return kArenaOnly;
  p.Medic = value;
  // Leaving medic mode does not bring PvP back; the player has to switch it on again.
  p.PvP = false;
  return {};
}

Verdict equip(Player& p, std::string_view id) {
  // Only owned souls qualify. While a test soul is on, Active changes but active() still returns
  // the test soul.
  if (!ownedSoul(p, id)) return kNoSoul;
  p.Active = id;
  p.Form = 0;
  return {};
}

Verdict logout(Player& p) {
  p.Trial.reset();
  p.LastSeen = 0;
  return {};
}

Verdict fragment(Player& p, Time now) {
  if (!p.Admin || !cooled(now.sec(), p.LastReward, kFragmentWait)) return kNoReward;
  ++p.Fragments;
  p.LastReward = now.sec();
  return {};
}

}  // namespace vrd
