/*
 * Drives attackFarm against small hand-built farms and checks the verdict together with the state
 * left on the creature and the players. A typical test puts a creature at (100, 50) with ana 3
 * units away and passes the instant explicitly, so cooldowns and revival are exact sums on kT0.
 * Where each row makes its own attack, db and farm are rebuilt first, because a landed attack
 * leaves lost health, credits and a running cooldown behind. A player who attacks twice needs at
 * least 800 ms between the blows. Random draws are scripted through rnd, except in the test that
 * uses the real generator.
 */
#include "farming/attack.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "farm_fixture.hpp"
#include "farming/tick.hpp"
#include "rules/catalogue.hpp"
#include "scripted_random.hpp"
#include "world/json_forms.hpp"

namespace vrd {
namespace {

using test::addPlayer;
using test::creature;
using test::kT0;
using test::ScriptedRandom;

struct FarmAttack : ::testing::Test {
  DB db;
  std::vector<FarmEnemy> farm;
  ScriptedRandom rnd;

  // Players passed here are entries of db, because a kill pays participants found through
  // db.Players and the tests read the result back through the same references.
  Verdict attack(Player& p, std::string_view action, std::string_view id, Time t = kT0) {
    return attackFarm(farm, db, p, action, id, t, rnd);
  }
};

// Everything a refusal must leave alone.
std::string snapshot(const Player& p, const FarmEnemy& e) {
  std::string out;
  json::Writer w(out);
  write(w, p);
  write(w, e);
  // The creature's JSON form leaves out hits, practice and revive, so a refusal that changed only
  // those would go unnoticed without this line. For hits only its presence is recorded, not the
  // credits inside.
  out += " " + std::to_string(p.LastHit) + " " + std::to_string(e.hits.has_value()) + std::to_string(e.practice) + " " +
         std::to_string(e.revive.ms);
  return out;
}

// A large creature (mob-1, 66 HP) at (100, 50) and ana 3 away on the same free corridor;
// each row breaks one or more checks.
TEST_F(FarmAttack, ChecksInOrder) {
  // LastSkill and LastUlt count whole seconds, while LastHit counts milliseconds, so the rows
  // below mix ts and kT0.ms on purpose.
  const int64_t ts = kT0.sec();
  // Rows that break several checks pin their order: the player's state before the creature, then
  // range, line of sight, energy, and last the 800 ms pause. The action's own cooldown also comes
  // before range, but no row sets it against the creature check.
  struct Case {
    const char* what;
    const char* action;
    const char* id;
    std::function<void(Player&, FarmEnemy&)> set;
    std::string_view refusal;  // empty: allowed
  } cases[] = {
      {"plain hit", "hit", "mob-1", [](Player&, FarmEnemy&) {}, ""},
      {"no active soul", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.Active = "gone"; }, "Farming indisponível"},
      {"in the arena", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.Arena = true; }, "Farming indisponível"},
      {"medic", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.Medic = true; }, "Farming indisponível"},
      {"medic attacking a dead creature", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         // Both the player and the creature are unfit here; the player's refusal must win.
         p.Medic = true;
         e.HP = 0;
       },
       "Farming indisponível"},
      {"test soul without owned souls", "hit", "mob-1",
       [](Player& p, FarmEnemy&) {
         // Active still names a soul that is no longer owned, so the test soul alone has to make
         // the attack possible.
         p.Souls.clear();
         p.Trial = Soul{"t", "Fighter", 0, "", 1};
       },
       ""},
      {"unknown id", "hit", "mob-99", [](Player&, FarmEnemy&) {}, "Criatura indisponível"},
      {"id in other case", "hit", "MOB-1", [](Player&, FarmEnemy&) {}, "Criatura indisponível"},
      {"dead creature", "hit", "mob-1", [](Player&, FarmEnemy& e) { e.HP = 0; }, "Criatura indisponível"},
      {"dead and out of range", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         // Ana ends up 100 away from a dead creature, and death is reported rather than distance.
         e.HP = 0;
         p.X = 0;
       },
       "Criatura indisponível"},
      {"skill 14 s after the last", "skill", "mob-1", [ts](Player& p, FarmEnemy&) { p.LastSkill = ts - 14; },
       "Especial em recarga"},
      {"skill 15 s after the last", "skill", "mob-1", [ts](Player& p, FarmEnemy&) { p.LastSkill = ts - 15; }, ""},
      {"ultimate 59 s after the last", "ultimate", "mob-1", [ts](Player& p, FarmEnemy&) { p.LastUlt = ts - 59; },
       "Ultimate em recarga"},
      {"ultimate 60 s after the last", "ultimate", "mob-1", [ts](Player& p, FarmEnemy&) { p.LastUlt = ts - 60; }, ""},
      {"skill cooling, out of range, no energy", "skill", "mob-1",
       [ts](Player& p, FarmEnemy&) {
         // Cooldown, range and energy all fail at once; the cooldown is the one reported.
         p.LastSkill = ts;
         p.X = 0;
         p.Energy = 0;
       },
       "Especial em recarga"},
      {"hit ignores the other cooldowns", "hit", "mob-1", [ts](Player& p, FarmEnemy&) { p.LastSkill = p.LastUlt = ts; },
       ""},
      {"hit at exactly 5", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.X = 95; }, ""},
      {"hit beyond 5", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.X = 94.99; }, "Fora de alcance"},
      {"skill at exactly 8", "skill", "mob-1", [](Player& p, FarmEnemy&) { p.X = 92; }, ""},
      {"ultimate at exactly 12", "ultimate", "mob-1", [](Player& p, FarmEnemy&) { p.X = 88; }, ""},
      {"ultimate beyond 12", "ultimate", "mob-1", [](Player& p, FarmEnemy&) { p.X = 87.99; }, "Fora de alcance"},
      {"Werebeast skill at 4.5", "skill", "mob-1",
       [](Player& p, FarmEnemy&) {
         // The shorter reach concerns the skill: 4.5 is refused although other heroes reach 8,
         // while the next two rows show a hit at 5 and an ultimate at 6 still landing.
         p.Souls[0].Hero = "Werebeast";
         p.X = 95.5;
       },
       "Fora de alcance"},
      {"Werebeast hit at 5", "hit", "mob-1",
       [](Player& p, FarmEnemy&) {
         p.Souls[0].Hero = "Werebeast";
         p.X = 95;
       },
       ""},
      {"Werebeast ultimate at 6", "ultimate", "mob-1",
       [](Player& p, FarmEnemy&) {
         p.Souls[0].Hero = "Werebeast";
         p.X = 94;
       },
       ""},
      {"out of range and behind an obstacle", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         // The distance is the root of 8² + 8², about 11.3, and the line also cuts the corner of
         // the obstacle at (75, 75). Range is tested first.
         e.X = 62;
         e.Z = 64;
         p.X = 70;
         p.Z = 56;
       },
       "Fora de alcance"},
      {"corner of an obstacle on the line", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         // Both ends are in the open and only 2.83 apart, but the midpoint (63, 63) lies inside
         // the obstacle centred on (75, 75), whose near edges are at 62.65.
         e.X = 62;
         e.Z = 64;
         p.X = 64;
         p.Z = 62;
       },
       "Alvo atrás de obstáculo"},
      {"behind an obstacle and without energy", "skill", "mob-1",
       [](Player& p, FarmEnemy& e) {
         e.X = 62;
         e.Z = 64;
         p.X = 64;
         p.Z = 62;
         p.Energy = 0;
       },
       "Alvo atrás de obstáculo"},
      {"attacker inside an obstacle: end points are not tested", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         // Ana at (63, 63) is 0.35 past the obstacle's edge on both axes, yet the hit is allowed.
         // The next row swaps the two positions and expects the same.
         e.X = 60;
         e.Z = 60;
         p.X = 63;
         p.Z = 63;
       },
       ""},
      {"target inside an obstacle", "hit", "mob-1",
       [](Player& p, FarmEnemy& e) {
         e.X = 63;
         e.Z = 63;
         p.X = 60;
         p.Z = 60;
       },
       ""},
      {"skill with 10 energy", "skill", "mob-1", [](Player& p, FarmEnemy&) { p.Energy = 10; }, "Ki insuficiente"},
      {"hit with 10 energy", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.Energy = 10; }, ""},
      {"ultimate with 44 energy", "ultimate", "mob-1", [](Player& p, FarmEnemy&) { p.Energy = 44; }, "Ki insuficiente"},
      {"ultimate with 45 energy", "ultimate", "mob-1", [](Player& p, FarmEnemy&) { p.Energy = 45; }, ""},
      {"no energy and cooling", "skill", "mob-1",
       [](Player& p, FarmEnemy&) {
         // Missing energy is reported before the pause between attacks, even though ana attacked
         // at this very instant.
         p.Energy = 0;
         p.LastHit = kT0.ms;
       },
       "Ki insuficiente"},
      {"799 ms after the last attack", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.LastHit = kT0.ms - 799; },
       "Recarga"},
      {"800 ms after the last attack", "hit", "mob-1", [](Player& p, FarmEnemy&) { p.LastHit = kT0.ms - 800; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db = {};
    farm = newFarming();
    // Take this reference only after farm has been rebuilt; the assignment replaces the elements
    // an earlier reference pointed to.
    FarmEnemy& e = farm[0];
    e.X = 100;
    e.Z = 50;
    Player& ana = addPlayer(db, "ana", 97, 50);
    c.set(ana, e);
    // Taken after the row's changes, so the comparison below sees only what the attack itself did.
    const std::string before = snapshot(ana, e);
    Verdict v = attack(ana, c.action, c.id);
    EXPECT_EQ(v.text(), c.refusal);
    if (v.ok())
      EXPECT_LT(e.HP, 66);
    else
      EXPECT_EQ(snapshot(ana, e), before);
  }
}

TEST_F(FarmAttack, PaysEnergyAndStartsCooldowns) {
  // The extra 1234 ms tell the units apart: LastHit must keep all of them, while the other two
  // cooldowns must store the whole second, 1 past kT0.
  const Time t = kT0.plusMs(1234);
  struct Case {
    const char* action;
    int64_t energy, lastSkill, lastUlt;
  } cases[] = {
      {"hit", 100, 0, 0},
      {"skill", 80, t.sec(), 0},
      {"ultimate", 55, 0, t.sec()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    db = {};
    // The farm holds one creature, but it keeps its roster ID mob-25: attacks find their target by
    // ID, not by position.
    farm = {creature(0, 100, 50)};
    Player& ana = addPlayer(db, "ana", 97, 50);
    ASSERT_TRUE(attack(ana, c.action, "mob-25", t).ok());
    EXPECT_EQ(ana.LastHit, t.ms);
    EXPECT_EQ(ana.Energy, c.energy);
    EXPECT_EQ(ana.LastSkill, c.lastSkill);
    EXPECT_EQ(ana.LastUlt, c.lastUlt);
  }
}

TEST_F(FarmAttack, DamageBySoulAndForm) {
  // The rows fit a base of 12, 29 or 62 plus level / 3 in whole numbers, 2 per rarity and 2 per
  // form. The Titan ultimate gives 62 + 16 + 10 = 88 and the Arcane hit 12 + 10 + 4 + 2 = 28.
  // Phantom adds 3 to hits only, Arcane adds 5 to the skill and 12 to the ultimate, and the
  // variant name must match in case.
  struct Case {
    const char* variant;
    int64_t level, rarity, form;
    const char* action;
    int64_t damage;
  } cases[] = {
      {"Phantom", 1, 0, 0, "hit", 15},
      {"Phantom", 1, 0, 0, "skill", 29},
      {"Arcane", 30, 2, 1, "skill", 50},
      {"Arcane", 30, 2, 1, "hit", 28},
      {"Arcane", 1, 0, 0, "ultimate", 74},
      {"Titan", 50, 5, 0, "ultimate", 88},
      {"", 2, 0, 0, "hit", 12},
      {"", 5, 0, 0, "hit", 13},
      {"phantom", 1, 0, 0, "hit", 12},
      {"ADM", 3, 1, 2, "ultimate", 62 + 1 + 2 + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.variant << " " << c.action << " -> " << c.damage);
    db = {};
    farm = {creature(0, 100, 50)};
    Player& ana = addPlayer(db, "ana", 97, 50);
    // The replacement keeps the ID that Active names; with another ID the attack would be refused
    // for want of an active soul.
    ana.Souls[0] = Soul{"soul-ana", "Fighter", c.rarity, c.variant, c.level};
    ana.Form = c.form;
    ASSERT_TRUE(attack(ana, c.action, "mob-25").ok());
    // No blow in the table comes near the boss's 620 HP. A kill would clear hits and break the
    // credit check below.
    EXPECT_EQ(farm[0].HP, 620 - c.damage);
    EXPECT_EQ((*farm[0].hits)["ana"], c.damage);
  }
}

TEST_F(FarmAttack, BossPhaseFollowsHealth) {
  // Phases change at thirds of 620: two thirds is 413.33, so 414 is still phase 1 and 413 is phase
  // 2; one third is 206.67, which separates 207 from 206.
  struct Case {
    int64_t hpAfter, phase;
  } cases[] = {{414, 1}, {413, 2}, {207, 2}, {206, 3}, {1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hpAfter);
    db = {};
    farm = {creature(0, 100, 50), creature(1, 100, 50)};
    farm[0].HP = c.hpAfter + 15;
    // The hit of 15 leaves 1 HP out of 75, far below a third, so a phase rule applied to this kind
    // would show.
    farm[1].HP = 16;
    Player& ana = addPlayer(db, "ana", 97, 50);
    ana.Souls[0].Variant = "Phantom";  // a hit of 15
    ASSERT_TRUE(attack(ana, "hit", "mob-25").ok());
    EXPECT_EQ(farm[0].HP, c.hpAfter);
    EXPECT_EQ(farm[0].Phase, c.phase);
    ASSERT_TRUE(attack(ana, "hit", "mob-26", kT0.plusMs(800)).ok());
    EXPECT_EQ(farm[1].Phase, 1);  // only the boss has phases
  }
}

TEST_F(FarmAttack, CreditsAccumulatePerPlayer) {
  farm = {creature(0, 100, 50)};
  Player& ana = addPlayer(db, "ana", 97, 50);
  Player& bob = addPlayer(db, "bob", 103, 50);
  ASSERT_TRUE(attack(ana, "hit", "mob-25").ok());
  // Same instant as ana's blow: the pause between attacks belongs to the player, not to the
  // creature.
  ASSERT_TRUE(attack(bob, "skill", "mob-25").ok());
  ASSERT_TRUE(attack(ana, "hit", "mob-25", kT0.plusMs(800)).ok());
  // Two hits of 12 add up to 24 for ana; bob's single skill earns 29.
  EXPECT_EQ(*farm[0].hits, (Map<int64_t>{{"ana", 24}, {"bob", 29}}));
}

// The killing blow credits only the health that was left, so a single blow that
// finishes 7 HP earns nothing while one that finishes 8 HP does.
TEST_F(FarmAttack, KillCreditsOnlyTheHealthLeft) {
  for (int64_t hp : {7, 8, 10}) {
    SCOPED_TRACE(hp);
    db = {};
    farm = {creature(3, 100, 50)};
    farm[0].HP = hp;
    // Set by hand to show that death cancels a wind-up in progress.
    farm[0].Casting = true;
    Player& ana = addPlayer(db, "ana", 97, 50);
    ana.Souls[0].Variant = "Phantom";
    ASSERT_TRUE(attack(ana, "hit", "mob-2").ok());
    EXPECT_EQ(farm[0].HP, 0);
    EXPECT_FALSE(farm[0].Casting);
    EXPECT_FALSE(farm[0].hits);
    EXPECT_EQ(farm[0].revive, kT0.plusMs(12000));
    EXPECT_EQ(ana.Coins, hp >= 8 ? 15 : 0);
    EXPECT_EQ(ana.Gems, 0);
  }
  EXPECT_TRUE(rnd.asked.empty());  // small creatures never drop souls
}

TEST_F(FarmAttack, KillPaysOnlyQualifyingParticipants) {
  const int64_t ts = kT0.sec();
  farm = {creature(3, 100, 50)};
  FarmEnemy& e = farm[0];
  // Ana's hit of 12 is credited with only these 8, exactly the least that gets paid.
  e.HP = 8;
  Player& ana = addPlayer(db, "ana", 97, 50);  // lands the killing blow
  // Unlike the other tables, all rows share one kill: each is a participant standing by the same
  // creature with credit written in by hand. Credit of 8 pays and 7 does not, 19 s unseen pays and
  // 20 s does not, and 24 units away pays while 24.5 does not.
  struct Case {
    const char* name;
    int64_t credited;
    std::function<void(Player&)> set;
    bool paid;
  } cases[] = {
      {"credited8", 8, [](Player&) {}, true},
      {"credited7", 7, [](Player&) {}, false},
      {"offline", 20, [ts](Player& p) { p.LastSeen = ts - 20; }, false},
      {"lastseen19", 20, [ts](Player& p) { p.LastSeen = ts - 19; }, true},
      {"arena", 20, [](Player& p) { p.Arena = true; }, false},
      {"testsoul", 20,
       [](Player& p) {
         p.Trial = Soul{"t", "Fighter", 0, "", 1};
       },
       false},
      {"far", 20, [](Player& p) { p.X = 124.5; }, false},
      {"edge", 20, [](Player& p) { p.X = 124; }, true},
      {"medic", 20, [](Player& p) { p.Medic = true; }, true},
      {"resting", 20, [](Player& p) { p.RestAt = ts; }, true},
  };
  e.hits.emplace()["ghost"] = 20;  // no such player: skipped
  for (const Case& c : cases) {
    c.set(addPlayer(db, c.name, 100, 50));
    (*e.hits)[c.name] = c.credited;
  }
  ASSERT_TRUE(attack(ana, "hit", "mob-2").ok());
  EXPECT_EQ(ana.Coins, 15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.Players[c.name].Coins, c.paid ? 15 : 0);
  }
  // The payout has to look names up without inserting them, as operator[] would.
  EXPECT_FALSE(db.Players.contains("ghost"));
  EXPECT_FALSE(e.hits);
}

TEST_F(FarmAttack, TestSoulAttackVoidsTheLootUntilRevival) {
  farm = {creature(3, 100, 50)};
  FarmEnemy& e = farm[0];
  Player& ana = addPlayer(db, "ana", 97, 50);
  Player& bob = addPlayer(db, "bob", 103, 50);
  bob.Trial = Soul{"t", "Fighter", 0, "", 1};
  ASSERT_TRUE(attack(ana, "hit", "mob-2").ok());
  ASSERT_TRUE(attack(bob, "hit", "mob-2").ok());
  EXPECT_TRUE(e.practice);
  // Bob's blow took 12 HP but earned no entry. It leaves the creature at 1 HP for ana's next hit.
  EXPECT_EQ(*e.hits, (Map<int64_t>{{"ana", 12}}));
  ASSERT_TRUE(attack(ana, "hit", "mob-2", kT0.plusMs(800)).ok());
  EXPECT_EQ(e.HP, 0);
  // Ana holds 12 + 1 = 13 credit, enough for a payout, so only the practice mark can explain the
  // missing coins.
  EXPECT_EQ(ana.Coins, 0);
  EXPECT_FALSE(e.hits);
  EXPECT_TRUE(e.practice);

  // Death came at 800 ms and this kind revives after 12 s. Revival restores health and lifts the
  // practice mark, which death alone had left in place.
  tickFarming(farm, db, kT0.plusMs(800 + 12000), 0.125);
  EXPECT_EQ(e.HP, 25);
  EXPECT_FALSE(e.practice);
}

TEST_F(FarmAttack, KillValuesAndDropsByKind) {
  // draws are the answers rnd gives and asked the bounds it must be given, in order. The boss
  // always drops and draws rarity, hero and variant: 3 of 4 gives rarity 2 + 3 = 5. Kinds 1 and 2
  // first draw from 6 and drop only on 0, then take rarity straight from a draw of 3. Kind 3 draws
  // nothing.
  struct Case {
    int64_t kind;
    std::string id;
    std::initializer_list<uint64_t> draws;
    std::vector<uint64_t> asked;
    int64_t coins, gems, reviveSec;
    std::optional<Soul> drop;  // ID left out
  } cases[] = {
      {0, "mob-25", {3, 8, 2}, {4, 9, 3}, 500, 15, 95, Soul{"", "Vanguarda", 5, "Titan", 1}},
      {0, "mob-25", {0, 0, 0}, {4, 9, 3}, 500, 15, 95, Soul{"", "Fighter", 2, "Phantom", 1}},
      {1, "mob-26", {0, 1, 4, 1}, {6, 3, 9, 3}, 55, 2, 21, Soul{"", "Ninja", 1, "Arcane", 1}},
      {1, "mob-26", {5}, {6}, 55, 2, 21, std::nullopt},
      {2, "mob-1", {0, 2, 2, 0}, {6, 3, 9, 3}, 35, 1, 16, Soul{"", "Místico", 2, "Phantom", 1}},
      {2, "mob-1", {1}, {6}, 35, 1, 16, std::nullopt},
      {3, "mob-2", {}, {}, 15, 0, 12, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    db = {};
    rnd = ScriptedRandom(c.draws);
    farm = {creature(c.kind, 100, 50)};
    // Less than the hit of 12, so the blow kills, and above the 8 credit needed for payment.
    farm[0].HP = 10;
    Player& ana = addPlayer(db, "ana", 97, 50);
    ASSERT_TRUE(attack(ana, "hit", c.id).ok());
    EXPECT_EQ(rnd.asked, c.asked);
    EXPECT_TRUE(rnd.exhausted());
    EXPECT_EQ(ana.Coins, c.coins);
    EXPECT_EQ(ana.Gems, c.gems);
    EXPECT_EQ(farm[0].revive, kT0.plusMs(c.reviveSec * 1000));
    EXPECT_EQ(ana.Active, "soul-ana");
    // Must stop the test on a mismatch: without a drop, back() below would be ana's starting soul.
    ASSERT_EQ(ana.Souls.size(), c.drop ? 2u : 1u);
    if (c.drop) {
      const Soul& s = ana.Souls.back();
      // The ID is random, so only its shape is checked: 48 lowercase hex digits.
      EXPECT_EQ(s.ID.size(), 48u);
      EXPECT_EQ(s.ID.find_first_not_of("0123456789abcdef"), std::string::npos);
      EXPECT_EQ(s.Hero, c.drop->Hero);
      EXPECT_EQ(s.Rarity, c.drop->Rarity);
      EXPECT_EQ(s.Variant, c.drop->Variant);
      EXPECT_EQ(s.Level, 1);
    }
  }
}

// With the real generator: many boss kills, every drop inside its ranges.
TEST_F(FarmAttack, BossDropsStayInRange) {
  SystemRandom real;
  Player& ana = addPlayer(db, "ana", 97, 50);
  for (int i = 0; i < 200; ++i) {
    // A new farm each round avoids waiting out the boss's 95 s revival.
    farm = {creature(0, 100, 50)};
    farm[0].HP = 10;  // the blow credits at least 8: paid
    const Time t = kT0.plusMs(800 * i);
    // The blows span 199 × 0.8 = 159.2 s, while a player unseen for 20 s is no longer paid;
    // without this the drops would stop partway.
    ana.LastSeen = t.sec();
    ASSERT_TRUE(attackFarm(farm, db, ana, "hit", "mob-25", t, real).ok());
  }
  ASSERT_EQ(ana.Souls.size(), 201u);
  // Starts at 1 to skip the soul ana began with, whose rarity 0 is outside the range.
  for (size_t i = 1; i < ana.Souls.size(); ++i) {
    const Soul& s = ana.Souls[i];
    EXPECT_GE(s.Rarity, 2);
    EXPECT_LE(s.Rarity, 5);
    EXPECT_NE(std::find(heroClasses.begin(), heroClasses.end(), s.Hero), heroClasses.end()) << s.Hero;
    // Only the first three variants can drop, so a later entry in the list counts as a failure.
    EXPECT_NE(std::find(variants.begin(), variants.begin() + 3, s.Variant), variants.begin() + 3) << s.Variant;
  }
}

}  // namespace
}  // namespace vrd
