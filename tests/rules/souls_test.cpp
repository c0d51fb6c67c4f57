/*
 * Exercises the soul rules: drawing a soul for coins or gems, fusing souls, removing them and
 * wearing a trial model. Tests build a Player in memory, pass it to a rule, with a ScriptedRandom
 * where bytes are drawn, then inspect the Verdict and the player. An accepted call has empty text
 * and a refused one carries a Portuguese message. Refusals are proved by equal picture() results
 * before and after, and for cubes and fusion also by zero bytes drawn. The fusion tests share
 * collector(), whose souls are chosen so that a given list of ids reaches one particular check.
 */
#include "rules/souls.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "player_fixtures.hpp"
#include "rules/catalogue.hpp"
#include "scripted_random.hpp"

namespace vrd {
namespace {

using test::makeSoul;
using test::picture;
using test::ScriptedRandom;

// Keeps the stored order, so comparing with an exact list catches a reshuffled collection as well
// as a missing soul.
std::vector<std::string> idsOf(const Player& p) {
  std::vector<std::string> out;
  for (const Soul& s : p.Souls) out.push_back(s.ID);
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Three bytes settle hero, rarity and variant. Each player starts with exactly 500 coins, so
// ending at zero shows both the price and that the exact amount is enough.
TEST(Cube, ByteExamples) {
  struct Case {
    uint8_t b0, b1, b2;
    const char* hero;
    int64_t rarity;
    const char* variant;
  };
  const Case cases[] = {
      {13, 4, 5, "Goku", 1, "Titan"},
      {12, 2, 1, "Gohan", 2, "Arcane"},
      {255, 255, 255, "Mechaman", 0, "Phantom"},
  };
  for (const auto& c : cases) {
    Player p;
    p.Coins = 500;
    p.Active = "x";
    ScriptedRandom rnd;
    // Only the draw bytes are scripted; the ID bytes follow them and are left to the generator, as
    // this test does not look at the ID.
    rnd.push({c.b0, c.b1, c.b2});
    ASSERT_TRUE(cube(p, rnd).ok());
    ASSERT_EQ(p.Souls.size(), 1u);
    const Soul& s = p.Souls[0];
    EXPECT_EQ(s.Hero, c.hero);
    EXPECT_EQ(s.Rarity, c.rarity);
    EXPECT_EQ(s.Variant, c.variant);
    EXPECT_EQ(s.Level, 1);
    EXPECT_EQ(p.Coins, 0);
    EXPECT_EQ(p.Active, "x");  // a drawn soul is not equipped
  }
}

// The gem cube takes two bytes, not three: the variant is Phantom in both rows. Active stays
// empty, so a drawn soul is not equipped even when the player wears nothing.
TEST(GemCube, ByteExamples) {
  struct Case {
    uint8_t b0, b1;
    const char* hero;
    int64_t rarity;
  };
  for (const Case c : {Case{7, 0, "Freeza", 2}, Case{5, 1, "Werebeast", 3}}) {
    Player p;
    p.Gems = 20;
    ScriptedRandom rnd;
    rnd.push({c.b0, c.b1});
    ASSERT_TRUE(gemCube(p, rnd).ok());
    const Soul& s = p.Souls.at(0);
    EXPECT_EQ(s.Hero, c.hero);
    EXPECT_EQ(s.Rarity, c.rarity);
    EXPECT_EQ(s.Variant, "Phantom");
    EXPECT_EQ(s.Level, 1);
    EXPECT_EQ(p.Gems, 0);
    EXPECT_EQ(p.Active, "");
  }
}

// The draw bytes come first, then the 24 bytes of the new soul's ID.
TEST(Cubes, DrawTheirBytesBeforeTheID) {
  // Both cubes have the same signature, so one loop can run them through a function pointer.
  // drawBytes holds what that cube uses to choose a soul: three bytes or two.
  struct Case {
    const char* label;
    Verdict (*draw)(Player&, Random&);
    std::vector<uint8_t> drawBytes;
  };
  const Case cases[] = {{"cube", cube, {13, 4, 5}}, {"gem_cube", gemCube, {7, 0}}};
  for (const auto& c : cases) {
    ScriptedRandom rnd;
    for (uint8_t b : c.drawBytes) rnd.push({b});
    // The value 0xab appears in neither set of draw bytes. If the ID were drawn first, the coin
    // cube's ID would begin with 0d0405 instead of ab.
    for (int i = 0; i < 24; ++i) rnd.push({0xab});
    Player p;
    p.Coins = 500;
    p.Gems = 20;
    ASSERT_TRUE(c.draw(p, rnd).ok()) << c.label;
    EXPECT_EQ(p.Souls.at(0).ID, repeat("ab", 24)) << c.label;
    // The totals are 27 for the coin cube and 26 for the gem cube, so an extra draw anywhere would
    // fail here.
    EXPECT_EQ(rnd.drawn(), c.drawBytes.size() + 24) << c.label;
  }
}

// Each balance is one unit short, 499 of 500 coins and 19 of 20 gems. The price is checked before
// any byte is drawn.
TEST(Cubes, ShortOfCurrencyDrawsNothing) {
  Player p;
  p.Coins = 499;
  p.Gems = 19;
  const std::string before = picture(p);
  ScriptedRandom rnd;
  EXPECT_EQ(cube(p, rnd).text(), "Moedas insuficientes");
  EXPECT_EQ(gemCube(p, rnd).text(), "Gemas insuficientes");
  EXPECT_EQ(picture(p), before);
  EXPECT_EQ(rnd.drawn(), 0u);
}

// A collection with every shape of pair the fusion rules tell apart.
Player collector() {
  Player p;
  p.Coins = 100'000;
  // A non-zero form and an equipped soul outside the fused pairs let a test see whether fusion
  // touches either.
  p.Form = 2;
  p.Active = "keep";
  for (const char* id : {"a1", "a2", "a3"}) p.Souls.push_back(makeSoul(id, "Goku", 1));
  p.Souls.push_back(makeSoul("arc", "Goku", 1, 1, "Arcane"));
  p.Souls.push_back(makeSoul("veg", "Vegeta", 1));
  for (const char* id : {"f1", "f2", "f3"}) p.Souls.push_back(makeSoul(id, "Bills", 4, 30));
  for (const char* id : {"u1", "u2"}) p.Souls.push_back(makeSoul(id, "Bills", 5, 50));
  // "lo" and "hi" differ only in level, 7 against 40, and stand on both sides of "keep", so
  // removing them tests the order of what remains.
  p.Souls.push_back(makeSoul("lo", "Gojo", 0, 7, "Titan"));
  p.Souls.push_back(makeSoul("keep", "Goku", 3));
  p.Souls.push_back(makeSoul("hi", "Gojo", 0, 40, "Titan"));
  // These two match in hero, variant and rarity, which leaves the missing cost for rarity -1 as
  // the reason to refuse them.
  p.Souls.push_back(makeSoul("n1", "Gojo", -1));
  p.Souls.push_back(makeSoul("n2", "Gojo", -1));
  return p;
}

// Ids are walked in list order and the first problem decides the message: {a1, arc, zz} stops at
// the mismatch, {a1, zz, arc} at the unknown id. The walk comes before the count, since three ids
// with a mismatch report the mismatch, and the rarity cap also comes before the count.
TEST(Fusion, RefusalsInCheckOrderChangeNothing) {
  struct Case {
    const char* label;
    // nullopt becomes a null pointer in the call, which is a different input from an empty list
    // but gets the same message.
    std::optional<List<std::string>> ids;
    const char* err;
  };
  const Case cases[] = {
      {"no ids", std::nullopt, "Selecione almas compatíveis"},
      {"empty", List<std::string>{}, "Selecione almas compatíveis"},
      {"one id", List<std::string>{"a1"}, "Selecione almas compatíveis"},
      {"same id twice", List<std::string>{"a1", "a1"}, "Alma inválida ou duplicada"},
      {"not owned", List<std::string>{"a1", "zz"}, "Alma inválida ou duplicada"},
      {"other variant", List<std::string>{"a1", "arc"}, "Almas incompatíveis"},
      {"other hero", List<std::string>{"a1", "veg"}, "Almas incompatíveis"},
      {"mismatch seen before a bad id", List<std::string>{"a1", "arc", "zz"}, "Almas incompatíveis"},
      {"bad id seen before a mismatch", List<std::string>{"a1", "zz", "arc"}, "Alma inválida ou duplicada"},
      {"three at rarity 1", List<std::string>{"a1", "a2", "a3"}, "Necessárias 2 almas"},
      {"two at rarity 4", List<std::string>{"f1", "f2"}, "Necessárias 3 almas"},
      {"top rarity before the count", List<std::string>{"u1", "u2"}, "Ultimate é o máximo"},
      {"negative rarity has no cost", List<std::string>{"n1", "n2"}, "Fusão indisponível"},
  };
  for (const auto& c : cases) {
    Player p = collector();
    const std::string before = picture(p);
    ScriptedRandom rnd;
    EXPECT_EQ(fusion(p, c.ids ? &*c.ids : nullptr, defaultConfig(), rnd).text(), c.err) << c.label;
    EXPECT_EQ(picture(p), before) << c.label;
    EXPECT_EQ(rnd.drawn(), 0u) << c.label;
  }
}

TEST(Fusion, KeepsTheFirstListedLevelAndEquipsTheResult) {
  struct Case {
    const char* label;
    List<std::string> ids;
    int64_t level;
  };
  // The same pair is given in both orders, so the level must follow the caller's list and not the
  // stored order or the higher value.
  const Case cases[] = {{"level 7 first", {"lo", "hi"}, 7}, {"level 40 first", {"hi", "lo"}, 40}};
  for (const auto& c : cases) {
    Player p = collector();
    ScriptedRandom rnd;
    ASSERT_TRUE(fusion(p, &c.ids, defaultConfig(), rnd).ok()) << c.label;
    const Soul& fused = p.Souls.back();
    EXPECT_EQ(fused.Hero, "Gojo");
    EXPECT_EQ(fused.Variant, "Titan");
    EXPECT_EQ(fused.Rarity, 1);
    EXPECT_EQ(fused.Level, c.level) << c.label;
    EXPECT_EQ(fused.ID.size(), 48u);
    // "keep" was equipped and is not consumed, yet the fused soul takes its place as the active
    // one.
    EXPECT_EQ(p.Active, fused.ID);
    EXPECT_EQ(p.Coins, 100'000 - 1000);
    EXPECT_EQ(p.Form, 2);
    EXPECT_EQ(idsOf(p), (std::vector<std::string>{"a1", "a2", "a3", "arc", "veg", "f1", "f2", "f3", "u1", "u2", "keep",
                                                  "n1", "n2", fused.ID}));
  }
}

TEST(Fusion, ThreeRarityFourSoulsMakeAnUltimateFromTheActiveOne) {
  Player p = collector();
  // The equipped soul is one of the three consumed, so Active would name a soul no longer owned if
  // fusion did not rewrite it.
  p.Active = "f2";
  const List<std::string> ids{"f1", "f2", "f3"};
  ScriptedRandom rnd;
  ASSERT_TRUE(fusion(p, &ids, defaultConfig(), rnd).ok());
  EXPECT_EQ(p.Souls.back().Rarity, 5);
  EXPECT_EQ(p.Active, p.Souls.back().ID);
  EXPECT_EQ(p.Coins, 100'000 - 16000);
  // Three souls go and one comes: 15 becomes 13.
  EXPECT_EQ(p.Souls.size(), collector().Souls.size() - 2);
}

// The cost list is indexed by the rarity of the souls put in: rarity 0 reads the first entry,
// rarity 1 the second. An entry past the end refuses the fusion however many coins there are, so
// the list {10} allows rarity 0 and blocks rarity 1.
TEST(Fusion, CostsAtTheBoundaryAndMissingCostEntries) {
  const List<std::string> rarity0{"lo", "hi"}, rarity1{"a1", "a2"};
  struct Case {
    const char* label;
    List<int64_t> costs;
    int64_t coins;
    const List<std::string>* ids;
    const char* err;
  };
  const Case cases[] = {
      {"exactly the cost", {1000, 2000, 4000, 8000, 16000}, 1000, &rarity0, ""},
      {"one coin short", {1000, 2000, 4000, 8000, 16000}, 999, &rarity0, "Moedas insuficientes"},
      {"short list, entry present", {10}, 10, &rarity0, ""},
      {"short list, entry missing", {10}, 1'000'000, &rarity1, "Fusão indisponível"},
      {"no costs at all", {}, 1'000'000, &rarity0, "Fusão indisponível"},
  };
  for (const auto& c : cases) {
    Config cfg = defaultConfig();
    cfg.FusionCosts = c.costs;
    Player p = collector();
    p.Coins = c.coins;
    const std::string before = picture(p);
    ScriptedRandom rnd;
    EXPECT_EQ(fusion(p, c.ids, cfg, rnd).text(), c.err) << c.label;
    if (*c.err) {
      EXPECT_EQ(picture(p), before) << c.label;
    } else {
      // The accepted rows start with exactly the cost, 1000 or 10, so nothing may be left.
      EXPECT_EQ(p.Coins, 0) << c.label;
    }
  }
}

// The copies of "a" sit at positions 0 and 2, so stopping at the first match would leave one
// behind. An unknown id changes nothing.
TEST(RemoveSoul, RemovesEveryCopyAndKeepsTheOrder) {
  Player p;
  for (const char* id : {"a", "b", "a", "c"}) p.Souls.push_back(makeSoul(id, "Goku"));
  removeSoul(p, "a");
  EXPECT_EQ(idsOf(p), (std::vector<std::string>{"b", "c"}));
  removeSoul(p, "zz");
  EXPECT_EQ(idsOf(p), (std::vector<std::string>{"b", "c"}));
}

// Putting on and taking off both need admin or owner rights. Model 0 to 215 and level 1 to 50 are
// checked only when putting on, so 999 and 0 pass when value is false.
TEST(Trial, RightsModesAndRanges) {
  struct Case {
    const char* label;
    bool admin, owner, arena, pvp, value;
    int64_t model, level;
    const char* err;
  };
  const Case cases[] = {
      {"player takes off", false, false, false, false, false, 0, 1, "Somente ADM ou proprietário"},
      {"admin in the arena", true, false, true, false, true, 0, 1, "Desative arena e PvP antes do teste"},
      {"admin with PvP", true, false, false, true, false, 0, 1, "Desative arena e PvP antes do teste"},
      {"model 216", true, false, false, false, true, 216, 1, "Escolha um dos modelos e um nível de 1 a 50"},
      {"model -1", true, false, false, false, true, -1, 1, "Escolha um dos modelos e um nível de 1 a 50"},
      {"level 0", true, false, false, false, true, 0, 0, "Escolha um dos modelos e um nível de 1 a 50"},
      {"level 51", true, false, false, false, true, 0, 51, "Escolha um dos modelos e um nível de 1 a 50"},
      {"owner puts on", false, true, false, false, true, 215, 50, ""},
      {"taking off ignores the ranges", true, false, false, false, false, 999, 0, ""},
  };
  for (const auto& c : cases) {
    Player p;
    p.Admin = c.admin;
    p.Owner = c.owner;
    p.Arena = c.arena;
    p.PvP = c.pvp;
    p.Form = 4;
    // A trial is already worn, so a refusal must leave it in place and taking off has something to
    // remove.
    p.Trial = makeSoul("teste", "Thor");
    const std::string before = picture(p);
    EXPECT_EQ(setTrial(p, c.value, c.model, c.level).text(), c.err) << c.label;
    if (*c.err) {
      EXPECT_EQ(picture(p), before) << c.label;
      continue;
    }
    // Both directions reset the form, here from 4 to 0.
    EXPECT_EQ(p.Form, 0) << c.label;
    EXPECT_EQ(p.Trial.has_value(), c.value) << c.label;
  }
}

TEST(Trial, ModelNumbersTurnBackIntoSouls) {
  Player p;
  p.Admin = true;
  ASSERT_TRUE(setTrial(p, true, 215, 50).ok());
  EXPECT_EQ(p.Trial->ID, "teste");
  EXPECT_EQ(p.Trial->Hero, heroClasses[8]);
  EXPECT_EQ(p.Trial->Rarity, 5);
  EXPECT_EQ(p.Trial->Variant, "ADM");
  EXPECT_EQ(p.Trial->Level, 50);

  ASSERT_TRUE(setTrial(p, true, 0, 1).ok());
  EXPECT_EQ(p.Trial->Hero, "Fighter");
  EXPECT_EQ(p.Trial->Rarity, 0);
  EXPECT_EQ(p.Trial->Variant, "Phantom");

  // Going through modelID and back must give the same number for each of the 216 models, so no two
  // share a soul. The previous trial is still worn at each call, which also shows that a new one
  // replaces it.
  for (int64_t m = 0; m < 216; ++m) {
    ASSERT_TRUE(setTrial(p, true, m, 1).ok());
    EXPECT_EQ(modelID(&*p.Trial), m);
  }
}

}  // namespace
}  // namespace vrd
