/*
 * Plays out fights between two in-memory players at a fixed moment, from the attack through
 * damage, death and reward to the rescue of a downed victim. A test starts from fighters whose
 * attack would land, changes what it is about, and reads the verdict and both players afterwards.
 * Later attacks in the same test build on the stamps left by earlier ones, so their times matter.
 * Refusals are compared with a picture of the players taken beforehand, which shows that nothing
 * was spent or stamped.
 */
#include "rules/combat.hpp"

#include <gtest/gtest.h>

#include "player_fixtures.hpp"
#include "rules/catalogue.hpp"
#include "rules/personal.hpp"

namespace vrd {
namespace {

using test::makeSoul;
using test::picture;
using test::withSoul;

// T counts seconds, as do most player stamps; LastHit is kept in milliseconds and is compared with
// kNow.ms.
constexpr int64_t T = 1'700'000'000;
const Time kNow = Time::ofSec(T);

// Level 25 makes the level factor exactly 1, so a soul's power is its configured base.
Config powers() {
  Config c = defaultConfig();
  // Against Vegeta's 100 these bases give chosen ratios: Goku 1, Freeza 1.8, Bills 1.81 and Gojo
  // 0.2.
  c.Powers = {{"Goku", 100}, {"Vegeta", 100}, {"Werebeast", 100}, {"Freeza", 180}, {"Bills", 181}, {"Gojo", 20}};
  return c;
}

// The defaults let an attack through: PvP is on, the player was seen just now, and 100 Ki covers
// even an ultimate, which costs 45. The soul has rarity 0 and level 25, so the configured base is
// the power.
Player fighter(std::string name, std::string hero, double x = 125) {
  Player p = withSoul(makeSoul(name + "-soul", std::move(hero), 0, 25));
  p.Name = std::move(name);
  p.X = x;
  p.PvP = true;
  p.LastSeen = T;
  p.Energy = 100;
  return p;
}

// Both fighters stand on the same spot with equal powers, so any distance or ratio in a test comes
// from its own changes. attack() alters a and v in place, and a second call sees the results of
// the first.
struct Duel {
  Config cfg = powers();
  Player a = fighter("ana", "Goku");
  Player v = fighter("bia", "Vegeta");
  Verdict attack(std::string_view action, Time at = kNow) { return attackPlayer(cfg, a, &v, action, at); }
};

// Times and distances come in pairs on either side of a limit, to pin whether the limit itself is
// allowed. A victim seen 20 s ago can still be hit and one seen 21 s ago cannot; protection that
// ends at T no longer protects at T.
TEST(AttackPlayer, RefusalsInCheckOrderChangeNothing) {
  struct Case {
    const char* label;
    const char* action;
    void (*setup)(Duel&);
    const char* err;  // empty: the attack lands
  };
  const Case cases[] = {
      {"attacker in test mode", "hit", [](Duel& d) { d.a.Trial = makeSoul("teste", "Thor"); },
       "PvP desativado no teste ADM"},
      {"victim seen 21 s ago", "hit", [](Duel& d) { d.v.LastSeen = T - 21; }, "Alvo inválido"},
      {"victim seen 20 s ago", "hit", [](Duel& d) { d.v.LastSeen = T - 20; }, ""},
      {"arena against outside", "hit", [](Duel& d) { d.a.Arena = true; }, "Alvo inválido"},
      {"attacker is a medic", "hit", [](Duel& d) { d.a.Medic = true; }, "Combate protegido"},
      {"attacker PvP off", "hit", [](Duel& d) { d.a.PvP = false; }, "Combate protegido"},
      {"victim PvP off", "hit", [](Duel& d) { d.v.PvP = false; }, "Combate protegido"},
      {"victim is a medic", "hit", [](Duel& d) { d.v.Medic = true; }, "Combate protegido"},
      {"victim spawn-protected", "hit", [](Duel& d) { d.v.SpawnUntil = T + 1; }, "Combate protegido"},
      {"victim protection ends now", "hit", [](Duel& d) { d.v.SpawnUntil = T; }, ""},
      {"attacker's own protection", "hit", [](Duel& d) { d.a.SpawnUntil = T + 60; }, ""},
      {"same team", "hit", [](Duel& d) { d.a.Team = d.v.Team = "t1"; }, "Combate protegido"},
      {"victim downed", "hit", [](Duel& d) { d.v.DownedUntil = T + 1; }, "Jogador aguardando resgate"},
      {"skill 14 s after the last", "skill", [](Duel& d) { d.a.LastSkill = T - 14; }, "Especial em recarga"},
      {"skill 15 s after the last", "skill", [](Duel& d) { d.a.LastSkill = T - 15; }, ""},
      {"ultimate 59 s after the last", "ultimate", [](Duel& d) { d.a.LastUlt = T - 59; }, "Ultimate em recarga"},
      {"ultimate 60 s after the last", "ultimate", [](Duel& d) { d.a.LastUlt = T - 60; }, ""},
      {"skill with 19 Ki", "skill", [](Duel& d) { d.a.Energy = 19; }, "Ki insuficiente"},
      {"skill with 20 Ki", "skill", [](Duel& d) { d.a.Energy = 20; }, ""},
      {"ultimate with 44 Ki", "ultimate", [](Duel& d) { d.a.Energy = 44; }, "Ki insuficiente"},
      {"hit at 5", "hit", [](Duel& d) { d.v.X += 5; }, ""},
      {"hit at 5.01", "hit", [](Duel& d) { d.v.X += 5.01; }, "Fora de alcance"},
      {"hit at 3-4-5", "hit",
       [](Duel& d) {
         // The reach is a straight line: sqrt(3 x 3 + 4 x 4) = 5 is just within it, while adding
         // the two axes would give 7 and a refusal.
         d.v.X += 3;
         d.v.Z += 4;
       },
       ""},
      {"skill at 8", "skill", [](Duel& d) { d.v.X += 8; }, ""},
      {"skill at 8.01", "skill", [](Duel& d) { d.v.X += 8.01; }, "Fora de alcance"},
      {"ultimate at 12", "ultimate", [](Duel& d) { d.v.X += 12; }, ""},
      {"ultimate at 12.01", "ultimate", [](Duel& d) { d.v.X += 12.01; }, "Fora de alcance"},
      {"werebeast hit at 5", "hit",
       [](Duel& d) {
         d.a.Souls[0].Hero = "Werebeast";
         d.v.X += 5;
       },
       ""},
      {"werebeast skill at 4", "skill",
       [](Duel& d) {
         // Werebeast's skill and ultimate reach half as far as the others', 4 instead of 8 and 6
         // instead of 12, while its hit keeps the full 5. Its base is also 100, so changing the
         // hero leaves the power ratio at 1.
         d.a.Souls[0].Hero = "Werebeast";
         d.v.X += 4;
       },
       ""},
      {"werebeast skill at 5", "skill",
       [](Duel& d) {
         d.a.Souls[0].Hero = "Werebeast";
         d.v.X += 5;
       },
       "Fora de alcance"},
      {"werebeast ultimate at 6", "ultimate",
       [](Duel& d) {
         d.a.Souls[0].Hero = "Werebeast";
         d.v.X += 6;
       },
       ""},
      {"werebeast ultimate at 6.01", "ultimate",
       [](Duel& d) {
         d.a.Souls[0].Hero = "Werebeast";
         d.v.X += 6.01;
       },
       "Fora de alcance"},
      {"exactly 1.8 times stronger", "hit", [](Duel& d) { d.a.Souls[0].Hero = "Freeza"; }, ""},
      {"1.81 times stronger", "hit", [](Duel& d) { d.a.Souls[0].Hero = "Bills"; }, "Diferença de poder excessiva"},
      {"victim without a soul", "hit", [](Duel& d) { d.v.Active = ""; }, "Diferença de poder excessiva"},
      {"799 ms after the last hit", "hit", [](Duel& d) { d.a.LastHit = kNow.ms - 799; }, "Recarga"},
      {"800 ms after the last hit", "hit", [](Duel& d) { d.a.LastHit = kNow.ms - 800; }, ""},
  };
  for (const auto& c : cases) {
    Duel d;
    c.setup(d);
    // The pictures are taken after the setup, so its own changes do not count as changes made by
    // the attack.
    const std::string a = picture(d.a), v = picture(d.v);
    EXPECT_EQ(d.attack(c.action).text(), c.err) << c.label;
    if (*c.err) {
      EXPECT_EQ(picture(d.a), a) << c.label;
      EXPECT_EQ(picture(d.v), v) << c.label;
    } else {
      // A skill or an ultimate that lands stamps LastHit too, so the 800 ms pause follows
      // whichever action was used.
      EXPECT_EQ(d.a.LastHit, kNow.ms) << c.label;
    }
  }
  // Guards the "exactly 1.8 times" row. If rounding put the ratio slightly above 1.8, that row
  // would no longer stand on the limit, hence the exact comparison.
  EXPECT_EQ(power(powers(), fighter("x", "Freeza")), 1.8 * power(powers(), fighter("y", "Goku")));
}

// The null victim and the attacker as its own victim get the same answer, and neither costs the
// attacker Ki or a cooldown.
TEST(AttackPlayer, NoVictimOrOneself) {
  Duel d;
  const std::string a = picture(d.a);
  EXPECT_EQ(attackPlayer(d.cfg, d.a, nullptr, "hit", kNow).text(), "Alvo inválido");
  EXPECT_EQ(attackPlayer(d.cfg, d.a, &d.a, "hit", kNow).text(), "Alvo inválido");
  EXPECT_EQ(picture(d.a), a);
}

TEST(AttackPlayer, LandingSpendsKiAndStampsTheCooldowns) {
  struct Case {
    const char* action;
    int64_t energy, lastSkill, lastUlt;
  };
  // Starting from 100 Ki, a hit is free, a skill leaves 100 - 20 = 80 and an ultimate 100 - 45 =
  // 55. A skill leaves LastUlt alone and the other way round.
  for (const Case c : {Case{"hit", 100, 0, 0}, Case{"skill", 80, T, 0}, Case{"ultimate", 55, 0, T}}) {
    Duel d;
    ASSERT_TRUE(d.attack(c.action).ok()) << c.action;
    EXPECT_EQ(d.a.Energy, c.energy) << c.action;
    EXPECT_EQ(d.a.LastSkill, c.lastSkill) << c.action;
    EXPECT_EQ(d.a.LastUlt, c.lastUlt) << c.action;
    EXPECT_EQ(d.a.LastHit, kNow.ms) << c.action;
    // At 799 ms both the shared pause and the action's own cooldown are still running. Skill and
    // ultimate report their own, so that check comes before the shared one. The Ki left would pay
    // for a second use, so it cannot be the cause.
    EXPECT_EQ(d.attack(c.action, kNow.plusMs(799)).text(), std::string_view(c.action) == "hit" ? "Recarga"
                                                           : std::string_view(c.action) == "skill"
                                                               ? "Especial em recarga"
                                                               : "Ultimate em recarga");
  }
}

TEST(AttackPlayer, DamageScalesWithThePowerRatioWithinFourToFortyFive) {
  struct Case {
    const char* label;
    const char* attackerHero;  // nullptr: no soul
    const char* victimHero;
    int64_t rarity;
    const char* action;
    int64_t damage;
  };
  const Case cases[] = {
      {"hit at equal powers", "Goku", "Vegeta", 0, "hit", 12},
      {"skill at equal powers", "Goku", "Vegeta", 0, "skill", 18},
      {"ultimate at equal powers", "Goku", "Vegeta", 0, "ultimate", 28},
      {"werebeast ultimate", "Werebeast", "Vegeta", 0, "ultimate", 19},
      {"werebeast skill keeps 1.5", "Werebeast", "Vegeta", 0, "skill", 18},
      {"ratio 0.2 gives the floor", "Gojo", "Vegeta", 0, "hit", 4},
      {"ratio 1.8 gives the ceiling", "Freeza", "Vegeta", 0, "ultimate", 45},
      {"attacker without a soul", nullptr, "Vegeta", 0, "ultimate", 4},
      {"neither has a soul (0/0)", nullptr, nullptr, 0, "ultimate", 4},
      {"both powers infinite", "Goku", "Vegeta", 100'000, "hit", 4},
  };
  for (const auto& c : cases) {
    Duel d;
    d.a.Souls[0].Hero = c.attackerHero ? c.attackerHero : "";
    d.v.Souls[0].Hero = c.victimHero ? c.victimHero : "";
    // Both get the same rarity. At 100,000 the factor 1.27^rarity overflows to infinity on both
    // sides.
    d.a.Souls[0].Rarity = d.v.Souls[0].Rarity = c.rarity;
    // Clearing Active is what leaves a fighter without an active soul; the soul itself stays in
    // Souls.
    if (!c.attackerHero) d.a.Active = "";
    if (!c.victimHero) d.v.Active = "";
    ASSERT_TRUE(d.attack(c.action).ok()) << c.label;
    EXPECT_EQ(d.v.HP, 100 - c.damage) << c.label;
  }
}

// The protection depends on the count after the death: the 5th and the 10th give 60 s, the 1st and
// the 6th 15 s.
TEST(AttackPlayer, DeathOutsideTheArenaSendsTheVictimToSpawn) {
  struct Case {
    int64_t deathsBefore;
    int64_t protection;
  };
  for (const Case c : {Case{0, 15}, Case{4, 60}, Case{5, 15}, Case{9, 60}}) {
    Duel d;
    d.v.HP = 1;  // form 3 makes the victim stronger, so the hit does less than 12
    // One unit off the spawn point is still within reach of a hit and makes the return to 125
    // visible.
    d.v.X = 126;
    d.v.Form = 3;
    d.v.Deaths = c.deathsBefore;
    ASSERT_TRUE(d.attack("hit").ok());
    EXPECT_EQ(d.v.HP, 100);
    EXPECT_EQ(d.v.Deaths, c.deathsBefore + 1);
    EXPECT_EQ(d.v.X, 125);
    EXPECT_EQ(d.v.Z, 125);
    EXPECT_EQ(d.v.Form, 0);
    EXPECT_EQ(d.v.DownedUntil, 0);
    EXPECT_EQ(d.v.SpawnUntil, T + c.protection) << "death " << c.deathsBefore + 1;
  }
}

TEST(AttackPlayer, KillRewardNeedsMoreThanThirtySecondsSinceTheLastReward) {
  struct Case {
    int64_t gap;
    int64_t coins;
  };
  // A kill pays 50 coins. The first, at T, pays in both rows; the second pays nothing after 30 s
  // and another 50 after 31 s.
  for (const Case c : {Case{30, 50}, Case{31, 100}}) {
    Duel d;
    d.v.HP = 12;
    ASSERT_TRUE(d.attack("hit").ok());
    // The first death restored HP to 100, so it is lowered again to the 12 that one hit takes.
    d.v.HP = 12;
    // The victim must be seen again, or the second attack would be refused because the last
    // sighting is more than 20 s old.
    d.v.LastSeen = T + c.gap;
    ASSERT_TRUE(d.attack("hit", Time::ofSec(T + c.gap)).ok());
    EXPECT_EQ(d.v.Deaths, 2);
    EXPECT_EQ(d.a.Coins, c.coins) << c.gap;
  }
  Duel d;
  d.v.HP = 12;
  // Training and kills share the stamp of the last reward. Training at T - 20 pays its 100 coins,
  // and the kill 20 s later is too soon to pay.
  ASSERT_TRUE(train(d.a, &d.a.Souls[0], Time::ofSec(T - 20)).ok());
  ASSERT_TRUE(d.attack("hit").ok());
  EXPECT_EQ(d.v.Deaths, 1);
  EXPECT_EQ(d.a.Coins, 100);  // the training pay only
}

TEST(ArenaDeath, DownedUntilRescuedWithTheOldForm) {
  Duel d;
  // Both must be in the arena, since an attack between inside and outside is refused.
  d.a.Arena = d.v.Arena = true;
  d.v.X = 128;
  d.v.Z = 126;
  d.v.HP = 1;
  d.v.Form = 3;
  ASSERT_TRUE(d.attack("hit").ok());
  EXPECT_EQ(d.v.X, 128);
  EXPECT_EQ(d.v.Z, 126);
  EXPECT_EQ(d.v.DownedUntil, T + 30);
  EXPECT_EQ(d.v.SavedForm, 3);
  EXPECT_EQ(d.v.Form, 0);
  EXPECT_EQ(d.v.HP, 100);

  // Protected for 15 s, then waiting for a medic.
  EXPECT_EQ(d.attack("hit", Time::ofSec(T + 14)).text(), "Combate protegido");
  // Protection is checked before the downed state, so this message appears only once the 15 s of
  // protection have ended.
  EXPECT_EQ(d.attack("hit", Time::ofSec(T + 15)).text(), "Jogador aguardando resgate");

  Player medic = fighter("cai", "Goku", 128);
  medic.Arena = medic.Medic = true;
  medic.PvP = false;
  medic.Z = 130;  // exactly 4 away
  // The rescue moves the victim to (135, 125), gives back the saved form and starts 15 s of new
  // protection: T + 16 + 15 = T + 31.
  ASSERT_TRUE(rescue(medic, &d.v, Time::ofSec(T + 16)).ok());
  EXPECT_EQ(d.v.X, 135);
  EXPECT_EQ(d.v.Z, 125);
  EXPECT_EQ(d.v.Form, 3);
  EXPECT_EQ(d.v.SavedForm, 0);
  EXPECT_EQ(d.v.DownedUntil, 0);
  EXPECT_EQ(d.v.HP, 100);
  EXPECT_EQ(d.v.SpawnUntil, T + 31);
  EXPECT_EQ(medic.Coins, 25);
  EXPECT_EQ(medic.LastRescue, T + 16);
}

// The fifth death protects for 60 s, longer than the 30 s wait, so even at T + 29 the answer is
// the protection and not the wait.
TEST(ArenaDeath, FifthDeathIsProtectedThroughoutTheDownedTime) {
  Duel d;
  d.a.Arena = d.v.Arena = true;
  d.v.HP = 1;
  d.v.Deaths = 4;
  ASSERT_TRUE(d.attack("hit").ok());
  d.v.LastSeen = T + 29;
  EXPECT_EQ(d.attack("hit", Time::ofSec(T + 29)).text(), "Combate protegido");
}

TEST(Rescue, RefusedUnlessEveryConditionHolds) {
  struct Case {
    const char* label;
    void (*setup)(Player& medic, Player& downed);
    bool ok;
  };
  // Reach and the 5 s pause include their limit, while a wait that ends at this very second is
  // already over. Unlike an attack, a rescue does not need the victim to be on-line.
  const Case cases[] = {
      {"at reach 4", [](Player&, Player&) {}, true},
      {"just past reach", [](Player&, Player& v) { v.X += 0.01; }, false},
      {"not a medic", [](Player& m, Player&) { m.Medic = false; }, false},
      {"medic outside the arena", [](Player& m, Player&) { m.Arena = false; }, false},
      {"victim outside the arena", [](Player&, Player& v) { v.Arena = false; }, false},
      {"downed time ends now", [](Player&, Player& v) { v.DownedUntil = T; }, false},
      {"not downed", [](Player&, Player& v) { v.DownedUntil = 0; }, false},
      {"4 s after the last rescue", [](Player& m, Player&) { m.LastRescue = T - 4; }, false},
      {"5 s after the last rescue", [](Player& m, Player&) { m.LastRescue = T - 5; }, true},
      {"victim off-line", [](Player&, Player& v) { v.LastSeen = 0; }, true},
  };
  for (const auto& c : cases) {
    Player m = fighter("cai", "Goku", 120);
    Player v = fighter("bia", "Vegeta", 124);
    m.Arena = m.Medic = v.Arena = true;
    v.DownedUntil = T + 10;
    v.SavedForm = 2;
    c.setup(m, v);
    // Both pictures are joined, so a change to either the medic or the victim makes the comparison
    // fail.
    const std::string before = picture(m) + picture(v);
    EXPECT_EQ(rescue(m, &v, kNow).text(), c.ok ? "" : "Resgate indisponível") << c.label;
    if (!c.ok) {
      EXPECT_EQ(picture(m) + picture(v), before) << c.label;
    }
  }
  Player m = fighter("cai", "Goku");
  m.Arena = m.Medic = true;
  EXPECT_EQ(rescue(m, nullptr, kNow).text(), "Resgate indisponível");
}

}  // namespace
}  // namespace vrd
