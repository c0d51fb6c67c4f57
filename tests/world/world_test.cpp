#include "world/world.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "world/field_forms.hpp"
#include "world/json_forms.hpp"
#include "world/random.hpp"

namespace {

using namespace vrd;
namespace fs = std::filesystem;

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

struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("vrd-world-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

TEST(World, AFreshWorldIsWrittenWithEmptyMapsDefaultsAndNullAudit) {
  DB db;
  db.Config = defaultConfig();
  std::string text = serializeWorld(db);
  EXPECT_TRUE(text.starts_with("{\n  \"players\": {},\n  \"teams\": {},\n  \"trades\": {},\n  \"config\": {\n"));
  EXPECT_NE(text.find("\"powers\": {\n      \"Bills\": 100,\n      \"Broly\": 93,"), std::string::npos);
  EXPECT_NE(text.find("\"news\": \"Bem-vindos à Vorandia!\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"audit\": null\n}"));
  EXPECT_NE(text.back(), '\n');
}

TEST(World, PowersMergeIntoTheDefaultsAndListsReplace) {
  DB db = load(R"({"config": {"powers": {"Goku": 50}, "fusion_costs": [10]}})");
  EXPECT_EQ(db.Config.Version, "1.0.6");
  EXPECT_EQ(db.Config.Powers.size(), 13u);
  EXPECT_EQ(db.Config.Powers["Goku"], 50);
  EXPECT_EQ(db.Config.Powers["Bills"], 100);
  EXPECT_EQ(db.Config.FusionCosts, (std::vector<int64_t>{10}));
}

TEST(World, RecordsFromTheFileStartFromZero) {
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
  DB p = load(R"({"players": {"ana": {"name": "ana"}, "bob": null}})");
  EXPECT_EQ(p.Players.size(), 1u);
}

TEST(World, InvalidFilesAreRefused) {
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
  EXPECT_EQ(rfc3339Local(1700000000), "2023-11-14T19:13:20-03:00");
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  EXPECT_EQ(rfc3339Local(1700000000), "2023-11-15T03:43:20+05:30");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(World, SaveWritesThroughAPrivateTemporaryFile) {
  TempDir dir;
  std::string path = (dir.path / "world.json").string();
  DB db;
  db.Config = defaultConfig();
  ASSERT_TRUE(save(db, path).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, serializeWorld(db));

  DB again;
  EXPECT_TRUE(loadWorldFile(path, again).ok());
  EXPECT_TRUE(loadWorldFile((dir.path / "missing.json").string(), again).isNotFound());
  // There but unreadable (here a directory): an error, never an empty world to save over it.
  Status unreadable = loadWorldFile(dir.path.string(), again);
  EXPECT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.isNotFound());
  EXPECT_FALSE(save(db, (dir.path / "no" / "world.json").string()).ok());
}

TEST(World, UidIs48LowercaseHexCharacters) {
  SystemRandom rnd;
  std::string a = uid(rnd), b = uid(rnd);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace

namespace {

TEST(SaveCacheTest, WritesTheSameBytesAndNoticesEveryPersistedChange) {
  using namespace vrd;
  DB db;
  db.Config = defaultConfig();
  for (const char* n : {"ana", "bob", "cid"}) {
    Player& p = db.Players[n];
    p.Name = n;
    p.Souls = {Soul{"s", "Goku", 1, "Phantom", 1}};
  }
  SaveCache cache;
  EXPECT_EQ(cache.serialize(db), serializeWorld(db));
  // Each persisted field, changed alone, reaches the file.
  std::vector<std::function<void(Player&)>> changes = {
      [](Player& p) { p.Coins++; },          [](Player& p) { p.Salt = "x"; },
      [](Player& p) { p.Souls[0].Level++; }, [](Player& p) { p.Souls.push_back(Soul{}); },
      [](Player& p) { p.Souls.setNull(); },  [](Player& p) { p.X = -0.0; },
      [](Player& p) { p.Yaw = 0.5; },        [](Player& p) { p.SpawnUntil = 7; },
      [](Player& p) { p.Team = "t"; },       [](Player& p) { p.Arena = true; },
  };
  for (auto& change : changes) {
    change(db.Players["bob"]);
    EXPECT_EQ(cache.serialize(db), serializeWorld(db));
  }
  db.Players["bob"].LastSeen = 12345;  // not persisted: same bytes either way
  EXPECT_EQ(cache.serialize(db), serializeWorld(db));
  db.Players.erase("ana");
  db.Players["dan"].Name = "dan";
  EXPECT_EQ(cache.serialize(db), serializeWorld(db));
  db.Players.clear();
  EXPECT_EQ(cache.serialize(db), serializeWorld(db));
}

TEST(SaveCacheTest, ASaveOfManyPiecesWritesTheWholeFile) {
  using namespace vrd;
  TempDir dir;
  std::string path = (dir.path / "world.json").string();
  DB db;
  db.Config = defaultConfig();
  for (int i = 0; i < 1500; ++i)
    db.Players["p" + std::to_string(i)].Name = "p" + std::to_string(i);  // > IOV_MAX pieces
  SaveCache cache;
  ASSERT_TRUE(save(db, path, &cache).ok());
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), serializeWorld(db));
}

}  // namespace

namespace {

TEST(SaveCacheTest, OnlyMarkedAndOnlinePlayersAreCompared) {
  using namespace vrd;
  DB db;
  db.Config = defaultConfig();
  for (const char* n : {"ana", "bob", "cid"}) db.Players[n].Name = n;
  auto joined = [](const std::vector<std::string_view>& pieces) {
    std::string out;
    for (auto p : pieces) out.append(p);
    return out;
  };
  SaveCache cache;
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));  // the first save sees everyone

  db.Players["ana"].Coins = 5;  // changed without a mark: a save after it does not look
  std::string stale = joined(cache.touchedPieces(db, 100));
  EXPECT_NE(stale, serializeWorld(db));
  cache.touch("ana");
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));

  db.Players["bob"].LastSeen = 150;  // online at the save: looked at until it leaves
  cache.touch("bob");
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));
  db.Players["bob"].HP = 7;  // e.g. struck by a creature, with no mark
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));

  db.Players["dan"].Name = "dan";  // added without a mark: everyone is compared
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));
  db.Players.erase("cid");
  EXPECT_EQ(joined(cache.touchedPieces(db, 100)), serializeWorld(db));
}

}  // namespace

namespace {

using namespace vrd;

// A different value of each kind of field.
void change(int64_t& v) { v += 7; }
void change(double& v) { v += 0.5; }
void change(bool& v) { v = !v; }
void change(std::string& v) { v += "x"; }
void change(List<Soul>& v) { v.push_back(Soul{"s2", "Thor", 3, "Arcane", 4}); }
void change(std::optional<Soul>& v) { v = Soul{"teste", "Thor", 1, "ADM", 9}; }

// Every field of the player, changed alone, by its list: a saved one reaches the file
// through the cache and reads back; one kept in memory leaves the bytes alone.
TEST(SaveCacheTest, EveryPlayerFieldIsSavedAndReadBackOrKeptInMemory) {
  DB db;
  db.Config = defaultConfig();
  db.Players["bob"].Name = "bob";
  SaveCache cache;
  std::string before = cache.serialize(db);
  forEachIndex<Player>([&](auto i) {
    constexpr auto f = fieldAt<Player, decltype(i)::value>;
    Player& bob = db.Players["bob"];
    change(bob.*f.member);
    std::string after = cache.serialize(db);
    EXPECT_EQ(after, serializeWorld(db)) << f.key;
    if (f.saved()) {
      EXPECT_NE(after, before) << f.key;
      EXPECT_TRUE(forms::sameSaved(load(after).Players.at("bob"), bob)) << f.key;
    } else {
      EXPECT_EQ(after, before);
    }
    before = after;
  });
}

}  // namespace
