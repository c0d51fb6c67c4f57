/*
 * Checks the actions a player takes alone, such as moving, mining, resting, training, transforming
 * and switching modes. They are called directly on one player at a fixed time, change that player
 * in place and return a verdict whose text is empty on success. Stamps are set relative to now to
 * put a cooldown just before or exactly at its end. A refusal is expected to change nothing, with
 * one exception tested on its own: a refused step can still end a rest.
 */
#include "rules/personal.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "player_fixtures.hpp"

namespace vrd {
namespace {

using test::makeSoul;
using test::picture;
using test::withSoul;

constexpr int64_t T = 1'700'000'000;  // "now", in seconds
const Time kNow = Time::ofSec(T);
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Expects the verdict; a refusal must leave the player exactly as it was.
void expectVerdict(const Verdict& v, std::string_view err, const std::string& before, const Player& p,
                   const std::string& label) {
  EXPECT_EQ(v.text(), err) << label;
  if (!err.empty()) {
    EXPECT_EQ(picture(p), before) << label << ": a refusal changed the player";
  }
}

// The allowance is 1 unit plus 12 for each second since the last move, with at most 2 s credited.
// Half a second gives 1 + 6 = 7; a long pause gives 1 + 24 = 25, and a first move gets the same.
// The position is checked before the speed, so a step that breaks both rules reports the position.
TEST(Move, PositionAndSpeedLimits) {
  struct Case {
    const char* label;
    double fromX, fromZ;
    int64_t sinceMs;  // < 0: no move yet
    double x, z, yaw;
    const char* err;
  };
  const Case cases[] = {
      {"first move covers 25", 125, 125, -1, 150, 125, 1, ""},
      {"first move 25.01", 125, 125, -1, 150.01, 125, 1, "Velocidade inválida"},
      {"diagonal first move", 125, 125, -1, 140, 145, 0, ""},
      {"half a second allows 7", 125, 125, 500, 132, 125, 0, ""},
      {"half a second, 7.01", 125, 125, 500, 132.01, 125, 0, "Velocidade inválida"},
      {"a long pause credits 2 s", 125, 125, 10'000, 125, 150, 0, ""},
      {"a long pause, 25.01", 125, 125, 10'000, 125, 150.01, 0, "Velocidade inválida"},
      {"upper corner", 245, 245, -1, 250, 250, -7, ""},
      {"lower corner", 5, 5, -1, 0, 0, 1e9, ""},
      {"x past 250", 245, 245, -1, 250.5, 245, 0, "Posição inválida"},
      {"z past 250", 245, 245, -1, 245, 250.5, 0, "Posição inválida"},
      {"x below 0", 5, 5, -1, -0.1, 5, 0, "Posição inválida"},
      {"z below 0", 5, 5, -1, 5, -0.1, 0, "Posição inválida"},
      {"off the map and too fast", 125, 125, 0, 300, 125, 0, "Posição inválida"},
      {"x NaN", 5, 5, -1, NaN, 5, 0, "Posição inválida"},
      {"z NaN", 5, 5, -1, 5, NaN, 0, "Posição inválida"},
      {"yaw NaN", 5, 5, -1, 5, 5, NaN, "Posição inválida"},
  };
  for (const auto& c : cases) {
    Player p;
    p.X = c.fromX;
    p.Z = c.fromZ;
    // A LastMove of 0 stands for no move yet, which is why the negative marker is turned into 0
    // and not into a time.
    p.LastMove = c.sinceMs < 0 ? 0 : kNow.ms - c.sinceMs;
    const std::string before = picture(p);
    expectVerdict(move(p, c.x, c.z, c.yaw, kNow), c.err, before, p, c.label);
    if (*c.err) continue;
    EXPECT_EQ(p.X, c.x) << c.label;
    EXPECT_EQ(p.Z, c.z) << c.label;
    EXPECT_EQ(p.Yaw, c.yaw) << c.label;
    EXPECT_EQ(p.LastMove, kNow.ms) << c.label;
  }
}

TEST(Move, NextMoveIsMeasuredFromTheLastAcceptedOne) {
  Player p;
  p.X = p.Z = 125;
  ASSERT_TRUE(move(p, 150, 125, 0, kNow).ok());
  // From 150 to 160 is 10 units, but half a second allows 7. The refusal must leave LastMove
  // alone: had it been stamped, the next step would have no time credited and its 7 units would
  // fail as well.
  EXPECT_EQ(move(p, 160, 125, 0, kNow.plusMs(500)).text(), "Velocidade inválida");
  EXPECT_TRUE(move(p, 157, 125, 0, kNow.plusMs(500)).ok());
}

// A step's length decides whether the rest ends, not its verdict. This is why these rows compare
// the text alone and do not expect an unchanged player after a refusal.
TEST(Move, StepsPastTheThresholdEndTheRestEvenWhenRefused) {
  struct Case {
    const char* label;
    double x;
    const char* err;
    bool stillResting;
  };
  const Case cases[] = {
      {"0.05 keeps the rest", 125.05, "", true},
      {"1 unit ends it", 126, "", false},
      {"too fast ends it", 126.5, "Velocidade inválida", false},
      {"off the map ends it", 251, "Posição inválida", false},
  };
  for (const auto& c : cases) {
    Player p;
    p.X = p.Z = 125;
    p.RestAt = T - 100;
    p.LastMove = kNow.ms;  // no time credited: 1 unit of slack
    EXPECT_EQ(move(p, c.x, 125, 0, kNow).text(), c.err) << c.label;
    EXPECT_EQ(p.RestAt != 0, c.stillResting) << c.label;
  }
}

// Every cooldown is met exactly at its number of seconds, and not one second earlier.
TEST(PersonalCooldowns, MetExactlyAtTheirSeconds) {
  struct Case {
    const char* label;
    // A pointer to the member that holds the stamp lets one loop set a different cooldown for each
    // row.
    int64_t Player::*stamp;
    int64_t wait;
    void (*prepare)(Player&);
    Verdict (*act)(Player&, Time);
    const char* err;
  };
  const Case cases[] = {
      {"mine", &Player::LastMine, 20,
       [](Player& p) {
         p.X = 75;
         p.Z = 225;
       },
       mine, "Mineração: vá à zona de cristais e aguarde a recarga"},
      {"rest", &Player::RestReward, 43200, [](Player&) {}, rest, "Descanso em recarga"},
      {"claim_rest", &Player::RestAt, 1800, [](Player&) {}, claimRest, "Descanse pelo menos 30 minutos"},
      {"train", &Player::LastRewardFight, 15, [](Player&) {},
       [](Player& p, Time t) { return train(p, &p.Souls[0], t); }, "Treino em recarga"},
      {"charge", &Player::LastCharge, 3, [](Player&) {}, charge, "Recarga de Ki indisponível"},
      {"fragment", &Player::LastReward, 86400, [](Player& p) { p.Admin = true; }, fragment, "Recompensa indisponível"},
  };
  for (const auto& c : cases) {
    Player p = withSoul(makeSoul("a", "Goku"));
    c.prepare(p);
    // One second is missing from the wait: for mining this is T - 19, with 20 s needed.
    p.*c.stamp = T - c.wait + 1;
    const std::string before = picture(p);
    expectVerdict(c.act(p, kNow), c.err, before, p, std::string(c.label) + " one second early");

    // The same player can be used again because the refusal changed nothing; just the stamp moves
    // back by a second.
    p.*c.stamp = T - c.wait;
    EXPECT_TRUE(c.act(p, kNow).ok()) << c.label << " on time";
  }
}

TEST(Mine, PaysOnlyInsideTheCrystalZoneOutsideTheArena) {
  struct Case {
    const char* label;
    double x, z;
    bool arena;
    bool pays;
  };
  const Case cases[] = {
      {"at distance 9", 84, 225, false, true},
      {"at distance 9.01", 84.01, 225, false, false},
      {"at the centre in the arena", 75, 225, true, false},
  };
  for (const auto& c : cases) {
    Player p;
    p.X = c.x;
    p.Z = c.z;
    p.Arena = c.arena;
    EXPECT_EQ(mine(p, kNow).ok(), c.pays) << c.label;
    if (!c.pays) continue;
    EXPECT_EQ(p.Coins, 70);
    EXPECT_EQ(p.Gems, 2);
    EXPECT_EQ(p.LastMine, T);
  }
}

// A test soul does not block the rest but is dropped by it. LastSeen 0 takes the player off-line
// at once, and the running rest makes a second one fail.
TEST(Rest, StartsOffLineAndEndsTheTestMode) {
  Player p = withSoul(makeSoul("a", "Goku"));
  p.Trial = makeSoul("teste", "Thor");
  p.LastSeen = T;
  ASSERT_TRUE(rest(p, kNow).ok());
  EXPECT_EQ(p.RestAt, T);
  EXPECT_FALSE(p.Trial);
  EXPECT_EQ(p.LastSeen, 0);
  EXPECT_EQ(rest(p, kNow).text(), "Descanso em recarga");  // already resting
}

TEST(Rest, ClaimPaysAMinuteACoinUpToFourHours) {
  struct Case {
    int64_t rested;
    int64_t coins;
  };
  // Whole minutes are paid: 1859 s is 30 full minutes, so 30 coins. Five hours would be 300 and
  // are cut to 240.
  for (const Case c : {Case{1800, 30}, Case{1859, 30}, Case{14400, 240}, Case{5 * 3600, 240}}) {
    Player p;
    p.RestAt = T - c.rested;
    ASSERT_TRUE(claimRest(p, kNow).ok()) << c.rested;
    EXPECT_EQ(p.Coins, c.coins) << c.rested;
    EXPECT_EQ(p.RestAt, 0);
    EXPECT_EQ(p.RestReward, T);
    // 43,199 s after the claim is one second short of the 12 hours before a new rest may start.
    EXPECT_EQ(rest(p, kNow.plusMs(43199'000)).text(), "Descanso em recarga");
  }
  // RestAt 0 means no rest is running. It must not be read as a rest since the start of Unix time,
  // which would pay the full amount.
  Player idle;
  EXPECT_EQ(claimRest(idle, kNow).text(), "Descanse pelo menos 30 minutos");
}

// Training raises the soul by one level up to 50 and still pays 100 coins at the top. The three
// refusals give neither a level nor coins.
TEST(Train, PaysAndLevelsTheOwnedSoul) {
  struct Case {
    const char* label;
    bool trial, medic, soul;
    int64_t level;
    const char* err;
    int64_t levelAfter;
  };
  const Case cases[] = {
      {"level 7", false, false, true, 7, "", 8},
      {"level 50 stays", false, false, true, 50, "", 50},
      {"test soul", true, false, true, 7, "Treino indisponível no teste ADM", 7},
      {"medic", false, true, true, 7, "Indisponível", 7},
      {"no soul", false, false, false, 7, "Indisponível", 7},
  };
  for (const auto& c : cases) {
    Player p = withSoul(makeSoul("a", "Goku", 0, c.level));
    p.Medic = c.medic;
    if (c.trial) p.Trial = makeSoul("teste", "Thor");
    const std::string before = picture(p);
    // Null tells train that there is no soul, while Souls[0] stays in place so that its level can
    // be checked afterwards.
    expectVerdict(train(p, c.soul ? &p.Souls[0] : nullptr, kNow), c.err, before, p, c.label);
    EXPECT_EQ(p.Souls[0].Level, c.levelAfter) << c.label;
    if (*c.err) continue;
    EXPECT_EQ(p.Coins, 100) << c.label;
    EXPECT_EQ(p.LastRewardFight, T) << c.label;
  }
}

TEST(Charge, AddsKiUpToAHundred) {
  Player p;
  p.Energy = 90;
  ASSERT_TRUE(charge(p, kNow).ok());
  EXPECT_EQ(p.Energy, 100);
  EXPECT_EQ(p.LastCharge, T);

  // This player has not charged yet, so the refusal comes from the medic flag and not from the
  // cooldown, though the text is the same.
  Player medic;
  medic.Medic = true;
  EXPECT_EQ(charge(medic, kNow).text(), "Recarga de Ki indisponível");
}

// Form n needs level 5 x n and costs 10 Ki: form 2 needs level 10 and takes 50 Ki down to 40. Form
// 10 is the last. Leaving drops straight to form 0 from any height, without a level or Ki check,
// but a medic is refused even that.
TEST(Transform, OneFormAtATimeForLevelAndKi) {
  struct Case {
    const char* label;
    int64_t form, level, energy;
    bool value, medic, soul;
    const char* err;
    int64_t formAfter, energyAfter;
  };
  const Case cases[] = {
      {"form 1 needs level 5", 0, 4, 100, true, false, true, "Nível ou Ki insuficiente", 0, 100},
      {"form 1 at level 5", 0, 5, 10, true, false, true, "", 1, 0},
      {"form 1 short of Ki", 0, 5, 9, true, false, true, "Nível ou Ki insuficiente", 0, 9},
      {"form 2 needs level 10", 1, 9, 50, true, false, true, "Nível ou Ki insuficiente", 1, 50},
      {"form 2 at level 10", 1, 10, 50, true, false, true, "", 2, 40},
      {"form 10 at level 50", 9, 50, 50, true, false, true, "", 10, 40},
      {"no form past 10", 10, 50, 50, true, false, true, "Nível ou Ki insuficiente", 10, 50},
      {"leaving is free", 5, 1, 0, false, false, true, "", 0, 0},
      {"medic", 5, 50, 50, false, true, true, "Transformação indisponível", 5, 50},
      {"no soul", 0, 50, 50, true, false, false, "Transformação indisponível", 0, 50},
  };
  for (const auto& c : cases) {
    Player p = withSoul(makeSoul("a", "Goku", 0, c.level));
    p.Form = c.form;
    p.Energy = c.energy;
    p.Medic = c.medic;
    const std::string before = picture(p);
    expectVerdict(transform(p, c.soul ? &p.Souls[0] : nullptr, c.value), c.err, before, p, c.label);
    EXPECT_EQ(p.Form, c.formAfter) << c.label;
    EXPECT_EQ(p.Energy, c.energyAfter) << c.label;
  }
}

// The call succeeds even when the request has no effect, so a caller must read the PvP flag to
// learn the result.
TEST(Modes, PvPNeverFailsButStaysOffForMedicsAndTestSouls) {
  struct Case {
    bool medic, trial, value, pvp;
  };
  for (const Case c : {Case{false, false, true, true}, Case{false, false, false, false}, Case{true, false, true, false},
                       Case{false, true, true, false}}) {
    Player p;
    p.Medic = c.medic;
    if (c.trial) p.Trial = makeSoul("teste", "Thor");
    EXPECT_TRUE(pvp(p, c.value).ok());
    EXPECT_EQ(p.PvP, c.pvp) << c.medic << c.trial << c.value;
  }
}

TEST(Modes, ArenaEntryAndExit) {
  struct Case {
    const char* label;
    bool value, trial, open;
    const char* err;
  };
  // The test-soul check comes before the closed-arena check, which the third row shows by breaking
  // both. Neither applies to leaving, so a player cannot get stuck inside.
  const Case cases[] = {
      {"enter an open arena", true, false, true, ""},
      {"enter a closed arena", true, false, false, "Fight Arena ainda fechada"},
      {"test soul beats closed", true, true, false, "Encerre o teste ADM para entrar na arena"},
      {"leave, even closed and in test", false, true, false, ""},
  };
  for (const auto& c : cases) {
    Config cfg = defaultConfig();
    cfg.Arena = c.open;
    Player p;
    // The player starts on the opposite side, so the flag has to change for the row to pass.
    p.Arena = !c.value;
    // Entering and leaving both switch these two modes off and put the player at (125, 125).
    p.PvP = p.Medic = true;
    p.X = p.Z = 10;
    if (c.trial) p.Trial = makeSoul("teste", "Thor");
    const std::string before = picture(p);
    expectVerdict(arena(p, cfg, c.value), c.err, before, p, c.label);
    if (*c.err) continue;
    EXPECT_EQ(p.Arena, c.value) << c.label;
    EXPECT_FALSE(p.PvP || p.Medic) << c.label;
    EXPECT_EQ(p.X, 125) << c.label;
    EXPECT_EQ(p.Z, 125) << c.label;
  }
}

// Becoming a medic switches PvP off, but a refused request outside the arena must leave it on.
TEST(Modes, MedicOnlyInTheArena) {
  Player p;
  p.PvP = true;
  EXPECT_EQ(medic(p, true).text(), "Apenas na arena");
  EXPECT_TRUE(p.PvP);
  p.Arena = true;
  ASSERT_TRUE(medic(p, true).ok());
  EXPECT_TRUE(p.Medic);
  EXPECT_FALSE(p.PvP);
}

// A form belongs to the soul in use, so a change of soul ends it. An unknown id leaves both the
// active soul and the form as they were.
TEST(Equip, OwnedSoulsOnlyAndBackToFormZero) {
  Player p = withSoul(makeSoul("a", "Goku"));
  p.Souls.push_back(makeSoul("b", "Bills"));
  p.Form = 3;
  EXPECT_EQ(equip(p, "zz").text(), "Alma ausente");
  EXPECT_EQ(p.Active, "a");
  EXPECT_EQ(p.Form, 3);
  ASSERT_TRUE(equip(p, "b").ok());
  EXPECT_EQ(p.Active, "b");
  EXPECT_EQ(p.Form, 0);
}

// LastSeen 0 marks the player as off-line at once, without waiting for the last sighting to grow
// old.
TEST(Logout, GoesOffLineAndEndsTheTestMode) {
  Player p;
  p.LastSeen = T;
  p.Trial = makeSoul("teste", "Thor");
  EXPECT_TRUE(logout(p).ok());
  EXPECT_EQ(p.LastSeen, 0);
  EXPECT_FALSE(p.Trial);
}

TEST(Fragment, AdministratorsOnceADay) {
  Player p;
  p.Owner = true;  // the owner's right comes from Admin alone
  EXPECT_EQ(fragment(p, kNow).text(), "Recompensa indisponível");
  p.Admin = true;
  // The first fragment needs no earlier reward; its stamp then starts the 86,400 s wait.
  ASSERT_TRUE(fragment(p, kNow).ok());
  EXPECT_EQ(p.Fragments, 1);
  EXPECT_EQ(p.LastReward, T);
}

}  // namespace
}  // namespace vrd
