/*
 * Creates souls by paid draws, by fusion and as a temporary test soul, and removes them by ID.
 * Drawn and fused souls go into the player's list, while the test soul sits apart in Trial, where
 * ownedSoul does not find it and so fusion cannot consume it. Prices and conditions are checked
 * before anything is taken, and a new ID is drawn after the bytes that shape a cube's soul.
 */
#include "rules/souls.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "rules/catalogue.hpp"

namespace vrd {

namespace {

constexpr std::string_view kNoCoins = "Moedas insuficientes";
constexpr std::string_view kNoGems = "Gemas insuficientes";
constexpr std::string_view kPickSouls = "Selecione almas compatíveis";
constexpr std::string_view kBadSoul = "Alma inválida ou duplicada";
constexpr std::string_view kMismatch = "Almas incompatíveis";
constexpr std::string_view kTopRarity = "Ultimate é o máximo";
constexpr char kNeedSouls[] = "Necessárias %d almas";
// A world file may carry fewer fusion costs than rarities: that fusion is closed.
constexpr std::string_view kNoFusionCost = "Fusão indisponível";
constexpr std::string_view kAdminOnly = "Somente ADM ou proprietário";
constexpr std::string_view kLeaveModes = "Desative arena e PvP antes do teste";
constexpr std::string_view kBadModel = "Escolha um dos modelos e um nível de 1 a 50";

constexpr int64_t kCubePrice = 500, kGemCubePrice = 20;
constexpr int64_t kTopRarityValue = 5;
constexpr int64_t kModels = 216;
constexpr int64_t kMinLevel = 1, kMaxLevel = 50;
constexpr std::string_view kTrialID = "teste";

// A byte indexes these lists, so their order is part of the odds.
constexpr std::array<std::string_view, 13> kCubeHeroes = {"Goku",   "Vegeta",    "Freeza",    "Bills",    "Gojo",
                                                          "Vessel", "Webrunner", "Werebeast", "Mechaman", "Slayer",
                                                          "Ninja",  "Broly",     "Gohan"};
constexpr std::array<std::string_view, 6> kGemCubeHeroes = {"Goku", "Freeza",    "Bills",
                                                            "Gojo", "Webrunner", "Werebeast"};
constexpr std::array<std::string_view, 3> kCubeVariants = {"Phantom", "Arcane", "Titan"};

// A drawn soul joins the collection at level 1, with a fresh id; it is not equipped.
void addDrawn(Player& p, Random& rnd, std::string_view hero, int64_t rarity, std::string_view variant) {
  p.Souls.push_back(Soul{uid(rnd), std::string(hero), rarity, std::string(variant), 1});
}

// The remainder slightly favours the front of a list. With 13 heroes, 256 = 19 × 13 + 9, so the
// first nine each get 20 byte values and the other four 19. Adding, removing or moving an entry
// changes what a given byte draws.
template <size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, uint8_t byte) {
  return list[byte % N];
}

}  // namespace

Verdict cube(Player& p, Random& rnd) {
  if (p.Coins < kCubePrice) return kNoCoins;
  p.Coins -= kCubePrice;
  std::array<uint8_t, 3> b;
  rnd.secure(b);
  // Rarity is 0, 1 or 2: a byte of 200 gives 200 % 3 = 2.
  addDrawn(p, rnd, pick(kCubeHeroes, b[0]), b[1] % 3, pick(kCubeVariants, b[2]));
  return {};
}

Verdict gemCube(Player& p, Random& rnd) {
  if (p.Gems < kGemCubePrice) return kNoGems;
  p.Gems -= kGemCubePrice;
  std::array<uint8_t, 2> b;
  rnd.secure(b);
  // An even byte gives rarity 2 and an odd one 3, in equal shares.
  addDrawn(p, rnd, pick(kGemCubeHeroes, b[0]), 2 + b[1] % 2, kCubeVariants[0]);
  return {};
}

Verdict fusion(Player& p, const List<std::string>* ids, const Config& c, Random& rnd) {
  if (!ids || ids->size() < 2) return kPickSouls;

  // Points into p.Souls, so it holds only until the list changes.
  const Soul* ref = nullptr;
  // Catches an ID listed twice, which would let one soul count as two. The views point into the
  // strings of ids, which outlive the set.
  std::set<std::string_view> seen;
  for (const std::string& id : *ids) {
    const Soul* s = ownedSoul(p, id);
    if (!s || !seen.insert(id).second) return kBadSoul;
    if (!ref)
      ref = s;
    else if (s->Hero != ref->Hero || s->Rarity != ref->Rarity || s->Variant != ref->Variant)
      return kMismatch;
  }

  const int64_t r = ref->Rarity;
  if (r >= kTopRarityValue) return kTopRarity;
  const int need = r == 4 ? 3 : 2;
  // The count must match exactly: three identical souls of rarity 1 are refused with a text asking
  // for 2.
  if (ids->size() != static_cast<size_t>(need)) {
    char text[64];
    std::snprintf(text, sizeof text, kNeedSouls, need);
    return std::string(text);
  }
  // A negative rarity from the world file has no cost entry either.
  if (r < 0 || static_cast<uint64_t>(r) >= c.FusionCosts.size()) return kNoFusionCost;
  const int64_t cost = c.FusionCosts[static_cast<size_t>(r)];
  // Last refusal; up to here the player is unchanged, so a failed fusion loses neither souls nor
  // coins.
  if (p.Coins < cost) return kNoCoins;

  // The reference dies with the others, so the new soul copies it first.
  Soul fused = *ref;
  fused.ID = uid(rnd);
  fused.Rarity = r + 1;
  for (const std::string& id : *ids) removeSoul(p, id);
  p.Coins -= cost;
  // Has to come before the move below, which may leave fused.ID empty.
  p.Active = fused.ID;
  p.Souls.push_back(std::move(fused));
  return {};
}

void removeSoul(Player& p, std::string_view id) {
  std::erase_if(p.Souls, [&](const Soul& s) { return s.ID == id; });
}

Verdict setTrial(Player& p, bool value, int64_t model, int64_t level) {
  if (!p.Admin && !p.Owner) return kAdminOnly;
  if (p.Arena || p.PvP) return kLeaveModes;
  if (!value) {
    // Active was never touched by the test, so the player's own soul counts again.
    p.Trial.reset();
    p.Form = 0;
    return {};
  }
  // These bounds also keep the table lookups below in range: 215 / 24 = 8 is the last of the nine
  // classes.
  if (model < 0 || model >= kModels || level < kMinLevel || level > kMaxLevel) return kBadModel;
  // The inverse of the model numbering: class × 24 + variant × 6 + rarity.
  Soul s;
  s.ID = kTrialID;
  // Model 32 gives class 32 / 24 = 1 (Thor), rarity 32 % 6 = 2 and variant 32 / 6 % 4 = 1
  // (Arcane). A special hero's number comes back as the listed class that shares its model, so
  // Vegeta's 32 is Thor here.
  s.Hero = heroClasses[static_cast<size_t>(model / 24)];
  s.Rarity = model % 6;
  s.Variant = variants[static_cast<size_t>(model / 6 % 4)];
  s.Level = level;
  p.Trial = std::move(s);
  // The form was reached with another soul, perhaps of a higher level, so the test starts from
  // base.
  p.Form = 0;
  return {};
}

}  // namespace vrd
