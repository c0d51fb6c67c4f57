/*
 * Checks how a soul's power, its model number and the choice of the active soul are worked out.
 * Players and souls come from the shared fixtures, and the functions are called directly with the
 * default configuration or a changed copy. The power tests multiply the expected factors out by
 * hand, so a changed factor shows up as a wrong product.
 */
#include "rules/catalogue.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "player_fixtures.hpp"

namespace vrd {
namespace {

using test::makeSoul;
using test::withSoul;

struct PowerCase {
  const char* label;
  Soul soul;
  int64_t form;
  bool arena;
  double expected;
};

// The products follow base x 1.27^rarity x (0.5 + 0.02 x level) x (1 + 0.08 x form). Goku at level
// 1 gives 96 x 0.52 = 49.92. In the arena a level below 30 counts as 30, so level 12 gets the
// factor 1.1.
TEST(Power, WorkedValues) {
  const PowerCase cases[] = {
      {"goku r0 L1", makeSoul("a", "Goku", 0, 1), 0, false, 49.92},
      {"bills r5 L50 form 2", makeSoul("a", "Bills", 5, 50), 2, false, std::pow(1.27, 5) * 100 * 1.5 * 1.16},
      {"form 3 is x1.24", makeSoul("a", "Goku", 0, 1), 3, false, 49.92 * 1.24},
      {"arena lifts level 12 to 30", makeSoul("a", "Goku", 0, 12), 0, true, 96 * 1.1},
      {"arena keeps level 45", makeSoul("a", "Goku", 0, 45), 0, true, 96 * 1.4},
      {"class name without a power", makeSoul("a", "Fera", 0, 1), 0, false, 94 * 0.52},
      {"rarity above 5 is not clamped", makeSoul("a", "Goku", 7, 1), 0, false, std::pow(1.27, 7) * 96 * 0.52},
  };
  for (const auto& c : cases) {
    Player p = withSoul(c.soul);
    p.Form = c.form;
    p.Arena = c.arena;
    EXPECT_NEAR(power(defaultConfig(), p), c.expected, 1e-9) << c.label;
  }
  // A plain literal checks the formula itself: 1.27^5 is about 3.30384, times 100 x 1.5 x 1.16 =
  // 574.8676.
  Player bills = withSoul(makeSoul("a", "Bills", 5, 50));
  bills.Form = 2;
  EXPECT_NEAR(power(defaultConfig(), bills), 574.8676, 1e-4);
}

TEST(Power, MissingOrNonPositiveBaseFallsToOne) {
  // Without a soul the power is 0; the fallback base of 1 applies to a soul whose configured base
  // is missing or not positive.
  Player none;
  EXPECT_EQ(power(defaultConfig(), none), 0.0);

  for (int64_t configured : {int64_t{0}, int64_t{-5}}) {
    Config c = defaultConfig();
    c.Powers["Goku"] = configured;
    EXPECT_DOUBLE_EQ(power(c, withSoul(makeSoul("a", "Goku"))), 0.52) << configured;
  }
  Config c = defaultConfig();
  c.Powers.erase("Gohan");  // a special hero, and no class name
  EXPECT_DOUBLE_EQ(power(c, withSoul(makeSoul("a", "Gohan"))), 0.52);
}

// The number is class x 24 + variant x 6 + rarity, with rarity held within 0 to 5: Vanguarda at
// rarity 7 gives 8 x 24 + 5 = 197. Variant names are case-sensitive, so "titan" counts as no
// variant.
TEST(ModelID, ClassesVariantsAndRarities) {
  struct Case {
    Soul soul;
    int64_t expected;
  };
  const Case cases[] = {
      {makeSoul("a", "Ninja"), 4 * 24},
      {makeSoul("a", "Goku"), 0},
      {makeSoul("a", "Fera"), 6 * 24},
      {makeSoul("a", "Broly"), 6 * 24},
      {makeSoul("a", "Werebeast"), 6 * 24},
      {makeSoul("a", "Vanguarda", 7), 8 * 24 + 5},
      {makeSoul("a", "Goku", -1), 0},
      {makeSoul("a", "Goku", 2, 1, "ADM"), 3 * 6 + 2},
      {makeSoul("a", "Goku", 2, 1, "titan"), 2},
      {makeSoul("a", "Goku", 0, 1, "Titan"), 2 * 6},
  };
  for (const auto& c : cases) EXPECT_EQ(modelID(&c.soul), c.expected) << c.soul.Hero << c.soul.Variant;
  EXPECT_EQ(modelID(nullptr), 2);
}

TEST(Active, TestSoulWinsOverTheEquippedOne) {
  Player p = withSoul(makeSoul("a", "Goku"));
  EXPECT_EQ(active(p), &p.Souls[0]);
  p.Trial = makeSoul("teste", "Thor");
  EXPECT_EQ(active(p), &*p.Trial);
  p.Trial.reset();
  // An id that matches none of the owned souls gives null, which level() then treats as level 1.
  p.Active = "b";
  EXPECT_EQ(active(p), nullptr);
  EXPECT_EQ(level(nullptr, p), 1);
}

}  // namespace
}  // namespace vrd
