/*
 * Checks how a world becomes JSON text and comes back, using literal texts as input and searching
 * the output for exact fragments. Most tests go through load, which reads over a default
 * configuration, or call serializeWorld on a world built by hand. The last two cover audit lines
 * and local time; they set the process-wide TZ variable, so each calls tzset before relying on a
 * formatted time.
 */
#include "world/world.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "world/field_forms.hpp"
#include "world/json_forms.hpp"

namespace {

using namespace vrd;

// The defaults go in before reading because readWorld merges into what db already holds. Without
// an error pointer a refused text fails the calling test; with one, the message is handed back,
// empty on success.
DB load(std::string_view text, std::string* error = nullptr) {
  DB db;
  db.Config = defaultConfig();
  std::string e = readWorld(text, db);
  if (error)
    *error = e;
  else
    EXPECT_EQ(e, "") << text;
  return db;
}

TEST(World, AFreshWorldIsWrittenWithEmptyMapsDefaultsAndNullAudit) {
  DB db;
  db.Config = defaultConfig();
  std::string text = serializeWorld(db);
  EXPECT_TRUE(text.starts_with("{\n  \"players\": {},\n  \"teams\": {},\n  \"trades\": {},\n  \"config\": {\n"));
  EXPECT_NE(text.find("\"powers\": {\n      \"Bills\": 100,\n      \"Broly\": 93,"), std::string::npos);
  EXPECT_NE(text.find("\"news\": \"Bem-vindos à Vorandia!\""), std::string::npos);
  // A list never assigned is written null, while the empty maps above are written {}.
  EXPECT_TRUE(text.ends_with("\n  \"audit\": null\n}"));
  EXPECT_NE(text.back(), '\n');
}

TEST(World, PowersMergeIntoTheDefaultsAndListsReplace) {
  DB db = load(R"({"config": {"powers": {"Goku": 50}, "fusion_costs": [10]}})");
  EXPECT_EQ(db.Config.Version, "1.0.6");
  // Goku is already among the 13 default powers, so the file's 50 replaces its value and adds no
  // entry.
  EXPECT_EQ(db.Config.Powers.size(), 13u);
  EXPECT_EQ(db.Config.Powers["Goku"], 50);
  EXPECT_EQ(db.Config.Powers["Bills"], 100);
  EXPECT_EQ(db.Config.FusionCosts, (std::vector<int64_t>{10}));
}

TEST(World, RecordsFromTheFileStartFromZero) {
  // The capitalised "Players" key still fills the players map.
  DB db = load(R"({"Players": {"ana": {"name": "ana", "hp": 7}}, "teams": {"t": {"id": "t"}}})");
  const Player& ana = db.Players.at("ana");
  EXPECT_EQ(ana.Coins, 0);
  EXPECT_EQ(ana.HP, 7);
  EXPECT_TRUE(ana.Souls.isNull());
  EXPECT_TRUE(db.Teams.at("t").Invites.isNull());
}

TEST(World, OddButValidFilesLoad) {
  DB db = load(R"({"players": null, "teams": {"t": null}, "trades": null, "config": null,
                   "audit": null, "extra": {"deep": [1, 2, {"x": null}]}})");
  EXPECT_TRUE(db.Players.empty());
  EXPECT_TRUE(db.Teams.empty());
  EXPECT_EQ(db.Config.Powers.size(), 13u);
  DB n = load("null");
  EXPECT_EQ(n.Config.Version, "1.0.6");
  // A null record creates no entry, so only ana counts.
  DB p = load(R"({"players": {"ana": {"name": "ana"}, "bob": null}})");
  EXPECT_EQ(p.Players.size(), 1u);
}

TEST(World, InvalidFilesAreRefused) {
  // In order: no text, a cut-off object, a fraction and a string where an integer belongs, a
  // second value after the first, and a top-level array.
  for (const char* text : {"", "{\"players\": {", "{\"players\": {\"a\": {\"coins\": 1.5}}}",
                           "{\"players\": {\"a\": {\"coins\": \"1\"}}}", "{} {}", "[]"}) {
    std::string error;
    load(text, &error);
    EXPECT_NE(error, "") << text;
  }
}

TEST(World, SaltAndHashAreLeftOutWhenEmpty) {
  DB db;
  db.Players["ana"].Name = "ana";
  std::string text = serializeWorld(db);
  EXPECT_EQ(text.find("salt"), std::string::npos);
  EXPECT_EQ(text.find("hash"), std::string::npos);
  db.Players["ana"].Salt = "s";
  db.Players["ana"].Hash = "h";
  text = serializeWorld(db);
  EXPECT_NE(text.find("\"name\": \"ana\",\n      \"salt\": \"s\",\n      \"hash\": \"h\",\n      \"coins\""),
            std::string::npos);
}

TEST(World, WhatIsSavedLoadsBackTheSame) {
  DB db;
  db.Config = defaultConfig();
  Player& p = db.Players["ana"];
  p.Name = "ana";
  p.Souls = {Soul{"s1", "Goku", 2, "Phantom", 1}};
  p.X = 12.345;
  p.Trial = Soul{"teste", "Thor", 1, "ADM", 9};  // not persisted
  p.LastSeen = 99;                               // not persisted
  Team& t = db.Teams["t1"];
  t.ID = "t1";
  t.Members = {"ana"};
  t.Invites = {"bob"};
  // Assigned and then cleared gives [], whereas the untouched requests stay null.
  t.Invites.clear();  // emptied: written []
  db.Trades["r1"] = Trade{"r1", "ana", "bob", "s1", "", true, false, 3};
  audit(db, "Conta criada: ana", Time::ofSec(0));
  std::string text = serializeWorld(db);
  DB back;
  back.Config = defaultConfig();
  ASSERT_EQ(readWorld(text, back), "");
  EXPECT_EQ(serializeWorld(back), text);
  EXPECT_FALSE(back.Players["ana"].Trial.has_value());
  EXPECT_EQ(back.Players["ana"].LastSeen, 0);
  EXPECT_NE(text.find("\"invites\": [],\n      \"requests\": null"), std::string::npos);
}

TEST(World, AuditKeepsTheNewestThousandLines) {
  DB db;
  setenv("TZ", "UTC", 1);
  tzset();
  for (int i = 1; i <= 1001; ++i) audit(db, "line " + std::to_string(i), Time::ofSec(1700000000));
  ASSERT_EQ(db.Audit.size(), 1000u);
  EXPECT_EQ(db.Audit.front(), "2023-11-14T22:13:20Z line 2");
  EXPECT_EQ(db.Audit.back(), "2023-11-14T22:13:20Z line 1001");
}

TEST(World, LocalTimeCarriesItsOffset) {
  setenv("TZ", "America/Sao_Paulo", 1);
  tzset();
  // 22:13:20 UTC less three hours is 19:13:20; plus 5:30 it passes midnight to 03:43:20 on the
  // 15th.
  EXPECT_EQ(rfc3339Local(1700000000), "2023-11-14T19:13:20-03:00");
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(1700000000), "2023-11-15T03:43:20+05:30");
  // TZ outlives the test, so it is put back to UTC for whatever runs next in this process.
  setenv("TZ", "UTC", 1);
  tzset();
}

}  // namespace
