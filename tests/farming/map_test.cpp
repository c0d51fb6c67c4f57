/*
 * Checks the fixed layout of the farming map and what a player is shown of it: walls, the starting
 * creatures, the view by distance, and the JSON forms. Nothing attacks or ticks here; health,
 * position and phase are set by hand. The wall rule and the roster belong together, since every
 * creature's home has to lie on open ground.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "farm_fixture.hpp"
#include "farming/farm.hpp"

namespace vrd {
namespace {

using test::addPlayer;

// Obstacles are squares centred on 25, 75, 125, 175 and 225 along both axes, with a half side of
// 12.35. The edge itself is open: 25 - 12.35 = 12.65 is outside and 12.66 is inside. A NaN
// coordinate counts as open.
TEST(FarmingWall, ObstacleEdgesAndOpenCells) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, z;
    bool wall;
  } cases[] = {
      {125, 125, false},  // spawn square left open
      {75, 225, false},   // the other open square
      {25, 25, true},     {225, 225, true},   {75, 175, true},
      {175, 225, true},   {12.65, 25, false},  // exactly half the side away: outside
      {12.66, 25, true},  {25, 37.34, true},  {25, 37.35, false},
      {37.35, 25, false}, {100, 100, false},  // where two corridors cross
      {50, 25, false},    {0, 0, false},      {250, 250, false},
      {nan, 25, false},   {25, nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(farmingWall(c.x, c.z), c.wall) << c.x << ", " << c.z;

  int obstacles = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) obstacles += farmingWall(i * 50 + 25, j * 50 + 25);
  // 5 × 5 centres less the two open squares, (125, 125) and (75, 225).
  EXPECT_EQ(obstacles, 23);
}

TEST(NewFarming, RosterOrderKindsAndHomes) {
  // Eight groups of one kind 2 creature and two of kind 3, at (-4, +2) and (+5, -1) from it, then
  // the boss and its three guards. IDs follow this order, so moving a row renames the creatures
  // after it.
  struct Row {
    int64_t kind;
    double x, z;
  } rows[] = {
      {2, 50, 55},   {3, 46, 57},   {3, 55, 54},   {2, 125, 55},  {3, 121, 57},  {3, 130, 54},  {2, 200, 55},
      {3, 196, 57},  {3, 205, 54},  {2, 50, 130},  {3, 46, 132},  {3, 55, 129},  {2, 125, 147}, {3, 121, 149},
      {3, 130, 146}, {2, 200, 130}, {3, 196, 132}, {3, 205, 129}, {2, 50, 205},  {3, 46, 207},  {3, 55, 204},
      {2, 125, 205}, {3, 121, 207}, {3, 130, 204}, {0, 200, 205}, {1, 195, 194}, {1, 207, 195}, {1, 194, 211},
  };
  // Indexed by Kind, not by roster position.
  const int64_t maxHP[] = {620, 75, 66, 25};
  std::vector<FarmEnemy> farm = newFarming();
  // Has to stop the test on a mismatch, since the loop indexes rows by the farm's size.
  ASSERT_EQ(farm.size(), std::size(rows));
  for (size_t i = 0; i < farm.size(); ++i) {
    const FarmEnemy& e = farm[i];
    SCOPED_TRACE(e.ID);
    EXPECT_EQ(e.ID, "mob-" + std::to_string(i + 1));
    EXPECT_EQ(e.Kind, rows[i].kind);
    EXPECT_EQ(e.X, rows[i].x);
    EXPECT_EQ(e.Z, rows[i].z);
    EXPECT_EQ(e.homeX, e.X);
    EXPECT_EQ(e.homeZ, e.Z);
    EXPECT_EQ(e.HP, maxHP[e.Kind]);
    EXPECT_EQ(e.MaxHP, maxHP[e.Kind]);
    EXPECT_EQ(e.Phase, 1);
    EXPECT_EQ(e.Yaw, 0);
    EXPECT_EQ(e.Radius, 0);
    EXPECT_FALSE(e.Casting);
    EXPECT_FALSE(e.hits);
    EXPECT_FALSE(e.practice);
    // A creature standing inside an obstacle cannot move.
    EXPECT_FALSE(farmingWall(e.homeX, e.homeZ));
    // A fresh creature's instants lie before any real reading.
    EXPECT_TRUE(e.ready < test::kT0 && e.impact < test::kT0 && e.revive < test::kT0);
  }
}

// Copies the IDs in the order farmView returns them, so the comparisons below also check that
// roster order is kept.
std::vector<std::string> seenIDs(const std::vector<FarmEnemy>& farm, const Player& p) {
  std::vector<std::string> ids;
  for (const FarmEnemy* e : farmView(farm, p)) ids.push_back(e->ID);
  return ids;
}

TEST(FarmView, NearbyLivingCreaturesOnlyAndNoneInTheArena) {
  std::vector<FarmEnemy> farm = newFarming();
  DB db;
  Player& p = addPlayer(db, "ana", 50, 55);
  EXPECT_EQ(seenIDs(farm, p), (std::vector<std::string>{"mob-1", "mob-2", "mob-3"}));
  EXPECT_NEAR(std::hypot(121 - 50, 57 - 55), 71.03, 0.01);  // mob-5, the next nearest

  p.X = p.Z = 125;
  EXPECT_EQ(seenIDs(farm, p), (std::vector<std::string>{"mob-13", "mob-14", "mob-15"}));

  // Exactly 62 away is out of sight; a hair closer is in.
  p.X = 50 + 62;
  p.Z = 55;
  // A farm of mob-1 alone, because at X = 112 neighbours such as mob-4 at (125, 55) would be in
  // view.
  std::vector<FarmEnemy> one = {farm[0]};
  EXPECT_TRUE(seenIDs(one, p).empty());
  p.X = 111.99;
  EXPECT_EQ(seenIDs(one, p), (std::vector<std::string>{"mob-1"}));

  p.X = 50;
  farm[1].HP = 0;
  EXPECT_EQ(seenIDs(farm, p), (std::vector<std::string>{"mob-1", "mob-3"}));

  p.Arena = true;
  EXPECT_TRUE(farmView(farm, p).empty());
}

TEST(FarmJson, PublicFieldsOnlyInOrder) {
  std::vector<FarmEnemy> farm = newFarming();
  // Roster position 24 holds mob-25, the only creature of kind 0.
  FarmEnemy& boss = farm[24];
  boss.X = 199.5;
  boss.Yaw = -1.25;
  boss.HP = 400;
  boss.Phase = 2;
  boss.Radius = 6.05;
  boss.Casting = true;
  // Credits and the practice mark are filled in so that either would show up in the text if it
  // were ever written out.
  boss.hits.emplace()["ana"] = 220;
  boss.practice = true;
  std::string out;
  json::Writer w(out);
  w.beginArray();
  write(w, boss);
  write(w, farmAreas[8]);
  write(w, farmAreas[4]);
  w.endArray();
  EXPECT_EQ(out,
            "[{\"id\":\"mob-25\",\"kind\":0,\"x\":199.5,\"z\":205,\"yaw\":-1.25,\"hp\":400,\"max_hp\":620,"
            "\"phase\":2,\"radius\":6.05,\"casting\":true},"
            "{\"name\":\"Domínio do Skarnoth\",\"x\":200,\"z\":200},"
            "{\"name\":\"Praça Central\",\"x\":125,\"z\":125}]");
}

TEST(FarmAreas, NineInOrder) {
  const char* names[] = {"Bosque das Brasas", "Cais Azul",      "Jardim Violeta",
                         "Pedreira do Sol",   "Praça Central",  "Fornalha",
                         "Margem Nebulosa",   "Dunas de Vidro", "Domínio do Skarnoth"};
  for (size_t i = 0; i < farmAreas.size(); ++i) {
    EXPECT_EQ(farmAreas[i].Name, names[i]);
    // Areas fill a 3 × 3 grid row by row: index 5 is column 2, row 1, so (200, 125). In Z the
    // division by 3 happens in integers, before the cast.
    EXPECT_EQ(farmAreas[i].X, 50 + 75 * static_cast<double>(i % 3));
    EXPECT_EQ(farmAreas[i].Z, 50 + 75 * static_cast<double>(i / 3));
  }
}

}  // namespace
}  // namespace vrd
