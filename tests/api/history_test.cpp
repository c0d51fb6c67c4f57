// History of saved changes and restores through the admin endpoints, in both save modes,
// over files in memory: across a fold, a switch of save mode and a restart; a restored
// player equal to the world file's record at that second; a soul's trail through a draw,
// a trade, a demote and a fusion; a restore that would double a soul refused; hostile
// queries; power cuts with history on the disk.
#include "api/history.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "scripted_random.hpp"
#include "stored_server.hpp"

namespace vrd::test {
namespace {

namespace bj = boost::json;

const std::string kHistoryDir = "/d/history";

// Each test runs over files held in memory, so a restart is just another call of start(): it
// builds a new server from a copy of the files. Only what reached those files survives it, while
// clockNow runs on.
class HistoryTest : public ::testing::TestWithParam<api::SaveMode> {
 protected:
  void SetUp() override { start(GetParam()); }

  // A start over the files as they stand (or as image has them), with history on.
  void start(api::SaveMode mode, const FaultFiles::Image* image = nullptr) {
    // Copied while the old server still stands, so nothing its destruction might write gets into
    // the next start. The copy also lets the old FaultFiles be replaced below.
    FaultFiles::Image img = image ? *image : (files ? files->files() : FaultFiles::Image{});
    // The server goes before the files it was opened on, which the next line destroys.
    server.reset();
    files = std::make_unique<FaultFiles>(img);
    logged.clear();
    ASSERT_TRUE(api::newServer(
                    kStoredWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                    "owner-code-0123456789", server, mode, [this](std::string_view l) { logged.emplace_back(l); },
                    *files)
                    .ok());
    server->clock = [this] { return clockNow; };
    // A fresh script with no numbers in it; a test that draws pushes its own after the start.
    server->rnd = std::make_unique<ScriptedRandom>();
    // On the same files as the world, so one image holds both the world and its history, and a
    // power cut hits them at the same instant.
    ASSERT_TRUE(api::openHistory(*server, {kHistoryDir, 7}, *files).ok());
  }

  api::Server& s() { return *server; }

  // Puts the player in memory without asking for a save. The first state in history is therefore
  // that of the next change: coinsSaved begins with 1, not with the 5000 set here.
  void addPlayer(const std::string& name, const std::function<void(Player&)>& more = {}) {
    MutexLock lock(s().mu);
    Player& p = s().db.Players[name];
    p.Name = name;
    p.Salt = "salt-" + name;
    p.Hash = "hash-" + name;
    p.Coins = 5000;
    p.HP = 100;
    p.Energy = 100;
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "soul-" + name;
    // Runs after the defaults, so it can add to them or replace them.
    if (more) more(p);
    api::markSeen(s(), p, clockNow.sec());
    s().sessions["tok-" + name] = api::LoginSession{name, clockNow.sec() + 86400};
  }

  // A change made straight to the world, saved as an answered one is.
  void change(const std::function<void(DB&)>& f) {
    // The ticket is taken under the same lock as the change, so it stands for a world that holds
    // the change. It is handed to committed only once the lock is released, and the 200 shows that
    // the save went through.
    uint64_t ticket;
    {
      MutexLock lock(s().mu);
      f(s().db);
      ticket = api::changed(s());
    }
    ASSERT_EQ(api::committed(s(), {{}, ticket}).status, 200);
  }

  api::Response act(const std::string& who, const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.body = body;
    rq.authorization = "Bearer tok-" + who;
    return api::action(s(), rq);
  }
  api::Response admin(const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.adminKey = s().admin;
    rq.body = body;
    return api::adminAPI(s(), rq);
  }
  // An empty key means the right one; a test of refusal passes its own.
  api::Response history(const std::string& query, const std::string& key = "") {
    api::Request rq;
    rq.method = "GET";
    rq.adminKey = key.empty() ? s().admin : key;
    rq.query = query;
    return api::adminHistory(s(), rq);
  }
  api::Response restore(const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.adminKey = s().admin;
    rq.body = body;
    return api::adminRestore(s(), rq);
  }
  bj::value json(const api::Response& rs) {
    EXPECT_EQ(rs.status, 200) << rs.body;
    return bj::parse(rs.body);
  }
  std::string error(const api::Response& rs) { return std::string(bj::parse(rs.body).at("error").as_string()); }

  // The coins of each saved state of name, oldest first.
  std::vector<int64_t> coinsSaved(const std::string& name) {
    // Keeps the order of the reply, so comparing the result with a list checks order, gaps and
    // repeats together.
    std::vector<int64_t> out;
    const bj::value h = json(history("player=" + name));
    for (const bj::value& c : h.at("changes").as_array()) out.push_back(c.at("player").at("coins").as_int64());
    return out;
  }
  // Writes out the history gathered so far. Saving a change does not do this: a change can be
  // answered as saved while its history is still only in memory.
  void flush() { s().history->flush(clockNow.ms); }
  // Moves the clock and nothing else; no game tick runs and nothing is saved.
  void tick(int64_t seconds) { clockNow = clockNow.plusMs(seconds * 1000); }

  // Declared before server for the same reason as in start(): members are destroyed in reverse
  // order, so the server goes first.
  std::unique_ptr<FaultFiles> files;
  std::unique_ptr<api::Server> server;
  std::vector<std::string> logged;
  Time clockNow = Time::ofSec(1700000000);
};

INSTANTIATE_TEST_SUITE_P(BothModes, HistoryTest, ::testing::Values(api::SaveMode::World, api::SaveMode::Journal),
                         modeName);

TEST_P(HistoryTest, KeepsEverySavedStateAcrossAFoldAModeSwitchAndARestart) {
  // The mode not under test, so the two runs cover the switch in both directions.
  const api::SaveMode other = GetParam() == api::SaveMode::World ? api::SaveMode::Journal : api::SaveMode::World;
  addPlayer("ana");
  change([](DB& db) { db.Players.at("ana").Coins = 1; });
  tick(1);
  // The fold falls between the first and second saves, so the first state has to outlast it. It
  // must succeed in both modes, with a journal or without.
  ASSERT_TRUE(s().saver->foldJournal().ok());
  change([](DB& db) { db.Players.at("ana").Coins = 2; });
  // Needed before the restart, which carries over only the files; unflushed states would be lost
  // with the old server.
  flush();
  start(other);  // the other save mode over the same files
  // The four saves fall on seconds 1700000000 to 1700000003, one each. The window asked for at the
  // end, 1 to 2, includes both its ends and so holds the states with 2 and 3 coins.
  tick(1);
  change([](DB& db) { db.Players.at("ana").Coins = 3; });
  tick(1);
  // Saved, never flushed: still answered from memory.
  change([](DB& db) { db.Players.at("ana").Coins = 4; });
  EXPECT_EQ(coinsSaved("ana"), (std::vector<int64_t>{1, 2, 3, 4}));
  flush();
  start(GetParam());
  EXPECT_EQ(coinsSaved("ana"), (std::vector<int64_t>{1, 2, 3, 4}));
  // The segments of the earlier starts were closed, compressed.
  std::vector<std::string> names;
  ASSERT_TRUE(files->list(kHistoryDir, names).ok());
  // One segment from SetUp's start and one from the start in the other mode. The present start has
  // saved nothing and adds no file.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].ends_with(".zst") && names[1].ends_with(".zst"));
  // No secret is kept, and each state has its time and audit lines.
  const bj::value h = json(history("player=ana"));
  // The first save came before any tick, so its time is the starting second times 1000: history
  // gives milliseconds, while the window is asked for in seconds.
  EXPECT_EQ(h.at("changes").as_array()[0].at("at").as_int64(), 1700000000000);
  EXPECT_FALSE(h.at("changes").as_array()[0].at("player").as_object().contains("hash"));
  // change() edits the world directly and adds no audit line, so the list is there but empty.
  EXPECT_EQ(h.at("changes").as_array()[0].at("audit").as_array().size(), 0u);
  for (const auto& [name, bytes] : files->files())
    if (name.starts_with(kHistoryDir)) {
      EXPECT_EQ(bytes.find("hash-ana"), std::string::npos) << name;
    }
  // A window in seconds.
  EXPECT_EQ(json(history("player=ana&from=1700000001&to=1700000002")).at("changes").as_array().size(), 2u);
}

TEST_P(HistoryTest, ARestoredPlayerIsTheSavedRecordOfThatSecond) {
  addPlayer("ana");
  std::map<int64_t, std::string> recordAt;  // second -> ana as the files held her
  // As a start from the files reads her: the world file, and in journal mode the journal.
  auto fileRecord = [&] {
    // Reads a copy of the files through a start of its own, so the result shows what was saved,
    // not what the running server has in memory.
    const Started started = startFrom(files->files(), GetParam());
    EXPECT_TRUE(started.status.ok());
    DB back;
    back.Config = defaultConfig();
    EXPECT_EQ(readWorld(started.world, back), "");
    std::string out;
    json::Writer w(out);
    // The whole record as text, so a difference in any field that is written shows, not just in
    // those the test sets.
    write(w, back.Players.at("ana"));
    return out;
  };
  for (int i = 1; i <= 3; ++i) {
    // Each pass alters numbers, a list and the position. Ban is set in the second pass only, so
    // restoring that one must bring back a value the latest state has cleared: 200 coins, 2 gems,
    // the ban, three souls and X at 21.
    change([i](DB& db) {
      Player& p = db.Players.at("ana");
      p.Coins = 100 * i;
      p.Gems = i;
      p.Ban = i == 2 ? 1700001234 : 0;
      p.Souls.push_back(Soul{"s" + std::to_string(i), "Vegeta", i, "Shadow", i});
      p.X = 10.5 * i;
    });
    recordAt[clockNow.sec()] = fileRecord();
    tick(1);
  }
  flush();
  // Three saves at T, T+1 and T+2, each followed by a tick, leave the clock at T+3; two less is
  // T+1, the second save.
  const int64_t second = clockNow.sec() - 2;  // the second save
  ASSERT_EQ(restore(R"({"player":"ana","at":)" + std::to_string(second) + "}").status, 200);
  // Compares the files, so the restored player must already be saved when the 200 is returned.
  EXPECT_EQ(fileRecord(), recordAt[second]);
  MutexLock lock(s().mu);
  // History keeps no hash, so the restore has to take it from the player as she is now.
  EXPECT_EQ(s().db.Players.at("ana").Hash, "hash-ana");  // the password stays as it is
  EXPECT_TRUE(s().db.Audit.back().ends_with("Admin: restaurou o jogador ana como estava em " + std::to_string(second)));
}

TEST_P(HistoryTest, ASoulsTrailRunsThroughADrawATradeADemoteAndAFusion) {
  // The cast holds because start() installs a ScriptedRandom. The reference belongs to this server
  // and would dangle after another start().
  auto& rnd = static_cast<ScriptedRandom&>(*s().rnd);
  addPlayer("ana");
  addPlayer("bob", [](Player& p) { p.Souls.push_back({"spare", "Goku", 0, "Phantom", 1}); });
  rnd.push({0, 2, 0});  // the draw: the first hero, rarity 2, the first variant
  ASSERT_EQ(act("ana", R"({"action":"cube"})").status, 200);
  std::string drawn, tradeId;
  Soul soul;
  {
    MutexLock lock(s().mu);
    // A draw appends its soul, so the last one is the new one. It is copied out because the twin
    // made later needs its hero and variant.
    soul = s().db.Players.at("ana").Souls.back();
    drawn = soul.ID;
  }
  tick(1);
  ASSERT_EQ(act("ana", R"({"action":"trade_create","target":"bob"})").status, 200);
  {
    MutexLock lock(s().mu);
    tradeId = s().db.Trades.begin()->first;
  }
  // A new trade is at rev 1 and each offer raises it by one: ana's offer names 1, bob's names 2.
  // Confirming does not raise it, so both confirmations name 3.
  ASSERT_EQ(
      act("ana", R"({"action":"trade_offer","target":")" + tradeId + R"(","rev":1,"id":")" + drawn + R"("})").status,
      200);
  ASSERT_EQ(act("bob", R"({"action":"trade_offer","target":")" + tradeId + R"(","rev":2,"id":"spare"})").status, 200);
  ASSERT_EQ(act("ana", R"({"action":"trade_confirm","target":")" + tradeId + R"(","rev":3})").status, 200);
  tick(1);
  // The second confirmation completes the trade. Both souls move in one save, which is why the
  // trail shows the drawn soul leaving ana and reaching bob with the same audit line.
  ASSERT_EQ(act("bob", R"({"action":"trade_confirm","target":")" + tradeId + R"(","rev":3})").status, 200);
  tick(1);
  // demote1 names a player, not a soul. With the drawn soul equipped, it is the one that falls
  // from rarity 2 to 1, not soul-bob.
  ASSERT_EQ(act("bob", R"({"action":"equip","id":")" + drawn + R"("})").status, 200);
  ASSERT_EQ(admin(R"({"action":"demote1","target":"bob"})").status, 200);
  // Made to fit the fusion: same hero, variant and rarity as the demoted soul. The rarity is
  // written as 1 because the copy in soul still says 2.
  change([&](DB& db) { db.Players.at("bob").Souls.push_back({"twin", soul.Hero, 1, soul.Variant, 1}); });
  tick(1);
  ASSERT_EQ(act("bob", R"({"action":"fusion","ids":[")" + drawn + R"(","twin"]})").status, 200);

  const bj::array trail = json(history("soul=" + drawn)).at("trail").as_array();
  struct Step {
    std::string owner;
    int64_t rarity;  // -1: it left that owner
    std::string audit;
  };
  // Offers, confirmations that complete nothing and the equip leave the soul and its owner as they
  // were, so they have no step here.
  const std::vector<Step> want = {
      {"ana", 2, ""},                             // drawn
      {"ana", -1, "Troca concluída: ana / bob"},  // traded away...
      {"bob", 2, "Troca concluída: ana / bob"},   // ...to bob
      {"bob", 1, "Admin: demote1 bob"},           // demoted
      {"bob", -1, ""},                            // fused
  };
  // Stops the test on a wrong length, since the loop indexes trail by the size of want.
  ASSERT_EQ(trail.size(), want.size()) << bj::serialize(trail);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(trail[i].at("owner").as_string(), want[i].owner);
    if (want[i].rarity < 0) {
      EXPECT_TRUE(trail[i].at("soul").is_null());
    } else {
      EXPECT_EQ(trail[i].at("soul").at("rarity").as_int64(), want[i].rarity);
    }
    const bj::array& audit = trail[i].at("audit").as_array();
    // An empty text in want means the step's audit lines are not checked, not that there must be
    // none.
    if (!want[i].audit.empty()) {
      ASSERT_EQ(audit.size(), 1u);
      EXPECT_TRUE(std::string(audit[0].as_string()).ends_with(want[i].audit)) << audit[0];
    }
  }
  // Fused away, it can come back to a player as it was before the fusion, once.
  const std::string before = std::to_string(clockNow.sec() - 1);
  ASSERT_EQ(restore(R"({"soul":")" + drawn + R"(","to":"ana","at":)" + before + "}").status, 200);
  // The same request again. The soul now exists in ana's hands, so a second copy is refused and
  // the error names its holder.
  const api::Response twice = restore(R"({"soul":")" + drawn + R"(","to":"ana","at":)" + before + "}");
  EXPECT_EQ(twice.status, 409);
  EXPECT_EQ(error(twice), "Restauração recusada: a alma " + drawn + " está com ana");
}

TEST_P(HistoryTest, ARestoreThatWouldDoubleASoulIsRefused) {
  addPlayer("ana");
  addPlayer("bob");
  // Taken before the first save but in the same second, and a whole second includes the saves made
  // within it: the restore below finds ana with 7 coins and her soul.
  const std::string then = std::to_string(clockNow.sec());
  change([](DB& db) { db.Players.at("ana").Coins = 7; });
  tick(1);
  // The soul moves to bob (as a trade moves it).
  change([](DB& db) {
    Player& a = db.Players.at("ana");
    // Copied to bob before ana's list is emptied; the other way round there would be no soul to
    // copy.
    db.Players.at("bob").Souls.push_back(a.Souls[0]);
    a.Souls = {};
    a.Active.clear();
  });
  // ana's old state holds soul-ana, which bob has now. The restore is refused whole: she does not
  // get the rest of that state without the soul.
  const api::Response rs = restore(R"({"player":"ana","at":)" + then + "}");
  EXPECT_EQ(rs.status, 409);
  EXPECT_EQ(error(rs), "Restauração recusada: a alma soul-ana está com bob");
  MutexLock lock(s().mu);
  EXPECT_TRUE(s().db.Players.at("ana").Souls.empty());
}

TEST_P(HistoryTest, AMillisecondPicksOneOfSeveralSavesOfASecond) {
  addPlayer("ana");
  change([](DB& db) { db.Players.at("ana").Coins = 1; });
  // The saves fall at first, first + 300 and first + 600 milliseconds, all within one second.
  const int64_t first = clockNow.ms;
  clockNow = clockNow.plusMs(300);
  change([](DB& db) { db.Players.at("ana").Coins = 2; });
  clockNow = clockNow.plusMs(300);
  change([](DB& db) { db.Players.at("ana").Coins = 3; });
  struct Case {
    std::string body;
    int64_t coins;
  };
  // The whole-second case has to come first. A restore is itself a save, made here at first + 600,
  // so after either of the others the second's last save would hold 1 or 2 coins instead of 3.
  const std::vector<Case> cases = {
      {R"({"player":"ana","at":)" + std::to_string(first / 1000) + "}", 3},  // the second's last save
      {R"({"player":"ana","at_ms":)" + std::to_string(first) + "}", 1},
      {R"({"player":"ana","at_ms":)" + std::to_string(first + 300) + "}", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(restore(c.body).status, 200);
    MutexLock lock(s().mu);
    EXPECT_EQ(s().db.Players.at("ana").Coins, c.coins);
  }
}

TEST_P(HistoryTest, TheConfigurationComesBackAsItWas) {
  addPlayer("ana");
  ASSERT_EQ(
      admin(R"({"action":"config","config":{"min_protocol":1,"fusion_costs":[1,2,3,4,5],"powers":{"Goku":7}}})").status,
      200);
  const std::string then = std::to_string(clockNow.sec());
  // Puts the two configurations in different seconds, so that the whole second in then can mean
  // only the first.
  tick(5);
  ASSERT_EQ(
      admin(R"({"action":"config","config":{"min_protocol":1,"fusion_costs":[9,9,9,9,9],"powers":{"Goku":8}}})").status,
      200);
  const bj::array changes = json(history("config=1")).at("changes").as_array();
  ASSERT_EQ(changes.size(), 2u);
  // Changes come oldest first, so the second entry is the newer configuration.
  EXPECT_EQ(changes[1].at("config").at("powers").at("Goku").as_int64(), 8);
  ASSERT_EQ(restore(R"({"config":true,"at":)" + then + "}").status, 200);
  MutexLock lock(s().mu);
  EXPECT_EQ(s().db.Config.FusionCosts, (List<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(s().db.Config.Powers.at("Goku"), 7);
}

TEST_P(HistoryTest, HostileQueriesAndBodiesAreAnsweredNeverApplied) {
  addPlayer("ana");
  change([](DB& db) { db.Players.at("ana").Coins = 1; });
  struct Case {
    std::string query;
    int status;
    // Empty when only the status is checked.
    std::string error;
  };
  // The last three are odd but valid: bounds far outside any save, where seconds turned into
  // milliseconds would overflow 64 bits; a name in capitals with empty parts after it; and %61,
  // which is the letter a. The configuration has no history because only ana was changed.
  const std::vector<Case> queries = {
      {"player=nobody", 404, "Jogador sem histórico"},
      {"soul=nothing", 404, "Alma sem histórico"},
      {"config=1", 404, "Configuração sem histórico"},
      {"player=ana&from=abc", 400, "Consulta inválida"},
      {"player=ana&from=1.5", 400, "Consulta inválida"},
      {"player=ana&to=99999999999999999999999", 400, "Consulta inválida"},
      {"player=ana&from=10&to=5", 400, "Consulta inválida"},
      {"player=%zz", 400, "Consulta inválida"},
      {"player=ana%", 400, "Consulta inválida"},
      {"", 400, "Consulta inválida"},
      {"config=2", 400, "Consulta inválida"},
      {"player=", 400, "Consulta inválida"},
      {"player=ana&from=-99999999999999999&to=9223372036854775807", 200, ""},
      {"player=ANA&&&", 200, ""},
      {"player=%61na", 200, ""},
  };
  for (const Case& c : queries) {
    SCOPED_TRACE(c.query);
    const api::Response rs = history(c.query);
    EXPECT_EQ(rs.status, c.status) << rs.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error(rs), c.error);
    }
  }
  EXPECT_EQ(history("player=ana", "wrong-key").status, 403);
  // The query field holds the body here. A restore names one thing and a moment, and a soul also
  // needs a player to go to. A moment before the first save finds nothing, and neither does a late
  // one for a name never saved.
  const std::vector<Case> bodies = {
      {R"({"player":"ana"})", 400, "Restauração inválida"},
      {R"({"player":"ana","at":-1})", 400, "Restauração inválida"},
      {R"({"player":"ana","soul":"x","at":1})", 400, "Restauração inválida"},
      {R"({"soul":"soul-ana","at":1})", 400, "Restauração inválida"},
      {R"({"player":"ana","at":1.5})", 400, "JSON inválido"},
      {R"({"player":"ana","at":1})", 400, "Nada salvo até esse momento"},
      {R"({"player":"nobody","at":1900000000})", 400, "Nada salvo até esse momento"},
      {R"({"soul":"soul-ana","to":"nobody","at":1900000000})", 400, "Jogador não encontrado"},
      {R"({"config":true,"at":9223372036854775807})", 400, "Nada salvo até esse momento"},
      {"[", 400, "JSON inválido"},
  };
  for (const Case& c : bodies) {
    SCOPED_TRACE(c.query);
    const api::Response rs = restore(c.query);
    EXPECT_EQ(rs.status, c.status) << rs.body;
    EXPECT_EQ(error(rs), c.error);
  }
  MutexLock lock(s().mu);
  // Still the value of the one change: no refused restore touched the player.
  EXPECT_EQ(s().db.Players.at("ana").Coins, 1);
}

// Power cuts at every file operation of saves, flushes and a segment's close: every start
// has the world's answered changes (the store's own tests), and history a prefix of what
// was saved holding at least what was flushed.
TEST_P(HistoryTest, APowerCutCostsHistoryAtMostItsUnflushedTail) {
  addPlayer("ana");
  struct Point {
    size_t flushed;
    std::vector<FaultFiles::Image> images;
  };
  std::vector<Point> points;
  size_t flushedStates = 0;
  // Called as the files change; each point keeps the images a power cut could leave at that
  // instant, with the number of states already flushed by then.
  files->changed = [&] { points.push_back({flushedStates, files->crashImages()}); };
  for (int i = 1; i <= 4; ++i) {
    change([i](DB& db) { db.Players.at("ana").Coins = i; });
    tick(1);
    if (i % 2 == 0) {
      flush();
      // Raised only after flush() has returned. Images taken during a flush ask for the earlier
      // count, since a cut in the middle may lose what was being written: those of the second
      // flush must hold 2 states, not 4.
      flushedStates = static_cast<size_t>(i);
    }
  }
  // Cleared before the starts below, so that no file operation can add to points while the loop
  // walks through it.
  files->changed = nullptr;
  const api::SaveMode mode = GetParam();
  size_t starts = 0;
  for (const Point& p : points)
    for (const FaultFiles::Image& img : p.images) {
      start(mode, &img);
      const api::Response rs = history("player=ana");
      std::vector<int64_t> coins;
      // With no history on the disk the query is not a 200 and coins stays empty, which passes
      // only where nothing had been flushed.
      if (rs.status == 200) {
        const bj::value h = bj::parse(rs.body);
        for (const bj::value& c : h.at("changes").as_array()) coins.push_back(c.at("player").at("coins").as_int64());
      }
      ASSERT_GE(coins.size(), p.flushed);
      // State i was saved with i + 1 coins, so this demands a prefix without gaps: 1, 2, 3 passes,
      // 1, 3 does not.
      for (size_t i = 0; i < coins.size(); ++i) ASSERT_EQ(coins[i], static_cast<int64_t>(i + 1));
      ++starts;
    }
  // Guards against passing with too few images to prove anything, as when the callback was never
  // called.
  EXPECT_GT(starts, 50u);
}

}  // namespace
}  // namespace vrd::test
