/*
 * Polls the state handler directly on the fixture's server and checks the JSON it answers, often
 * as raw text because key order, empty lists and number forms matter to the tests. A test seeds
 * players with addPlayer, whose session token is "tok-" plus the name, then changes the database
 * or the session in place before it polls. Time is read from clockNow, which stays still here, so
 * the limits on sessions, bans, downed time and presence are tested to the exact second by moving
 * the stored times instead. The last tests compare the reply with the player's field list and with
 * a configuration written afresh.
 */
#include <functional>
#include <utility>

#include "api/accounts.hpp"
#include "farming/farm.hpp"
#include "fixture.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

class State : public ApiTest {
 protected:
  // The request goes straight to the handler, with no HTTP layer between. A token without a
  // session can be passed too, which is how refusals are reached.
  api::Response poll(const std::string& token, const char* method = "GET") {
    api::Request rq;
    rq.method = method;
    rq.authorization = "Bearer " + token;
    return api::state(s(), rq);
  }
};

TEST_F(State, ASnapshotHoldsItsNineKeysInOrder) {
  addPlayer("ana");
  api::Response rs = poll("tok-ana");
  ASSERT_EQ(rs.status, 200) << rs.body;
  auto o = body(rs);
  std::vector<std::string> keys;
  for (const auto& kv : o) keys.emplace_back(kv.key());
  // The parsed object keeps the order of the text, so this comparison fails on a reordered key as
  // well as on a missing or extra one.
  EXPECT_EQ(keys, (std::vector<std::string>{"areas", "config", "effective_level", "enemies", "others", "player",
                                            "protocol", "teams", "trades"}));
  // Empty collections must be written as [] or {}, not null or left out. The brace after the
  // trades shows that they close the reply.
  EXPECT_NE(rs.body.find(R"("others":[],)"), std::string::npos);
  EXPECT_NE(rs.body.find(R"("trades":[]})"), std::string::npos);
  EXPECT_NE(rs.body.find(R"("teams":{})"), std::string::npos);
  EXPECT_EQ(o.at("areas").as_array().size(), 9u);
  EXPECT_TRUE(rs.body.starts_with(R"({"areas":[{"name":"Bosque das Brasas","x":50,"z":50},)"));
  EXPECT_EQ(o.at("effective_level").as_int64(), 1);
  EXPECT_EQ(o.at("protocol").as_int64(), 1);
  std::vector<std::string> seen;
  for (const auto& e : o.at("enemies").as_array()) seen.emplace_back(e.at("id").as_string());
  EXPECT_EQ(seen, (std::vector<std::string>{"mob-13", "mob-14", "mob-15"}));
  EXPECT_NE(
      rs.body.find(
          R"({"id":"mob-13","kind":2,"x":125,"z":147,"yaw":0,"hp":66,"max_hp":66,"phase":1,"radius":0,"casting":false})"),
      std::string::npos);
  // A second poll at the same instant, by another method, must give the same bytes, so polling may
  // not itself change anything the reply shows.
  EXPECT_EQ(poll("tok-ana", "POST").body, rs.body);
  EXPECT_EQ(s().db.Players.at("ana").LastSeen, clockNow.sec());
}

TEST_F(State, OthersAreOnlineAndInTheSameModeWithASoul) {
  Player& me = addPlayer("ana");
  addPlayer("bob").Souls[0].Level = 12;
  addPlayer("cid").LastSeen = clockNow.sec() - 20;  // off-line at the boundary
  addPlayer("dan").Active = "nothing";              // no active soul
  Player& eve = addPlayer("eve");
  eve.Arena = true;
  eve.Souls[0].Level = 12;
  auto names = [&](const std::string& token) {
    std::vector<std::string> out;
    auto o = body(poll(token));
    for (const auto& e : o.at("others").as_array()) out.emplace_back(e.at("name").as_string());
    return out;
  };
  // Bob alone is left: ana is not listed to herself, cid was last seen too long ago, dan has no
  // active soul and eve is in the arena while ana is not.
  EXPECT_EQ(names("tok-ana"), (std::vector<std::string>{"bob"}));
  api::Response rs = poll("tok-ana");
  EXPECT_NE(
      rs.body.find(
          R"("others":[{"downed_until":0,"form":0,"hero":"Goku","hp":100,"level":12,"medic":false,"model":2,"name":"bob","pvp":false,"team":"","x":125,"yaw":0,"z":125}])"),
      std::string::npos)
      << rs.body;
  // Moving ana to the arena swaps bob for eve. Levels are evened out there: eve's soul is level 12
  // and ana's level 1, yet both show 30, and the enemies disappear.
  me.Arena = true;
  auto o = body(poll("tok-ana"));
  ASSERT_EQ(o.at("others").as_array().size(), 1u);
  EXPECT_EQ(o.at("others").as_array()[0].at("level").as_int64(), 30);
  EXPECT_EQ(o.at("effective_level").as_int64(), 30);
  EXPECT_TRUE(o.at("enemies").as_array().empty());
}

TEST_F(State, TradesCarryTheOfferedSouls) {
  addPlayer("ana");
  addPlayer("bob");
  s().db.Trades["t1"] = Trade{"t1", "ana", "bob", "", "soul-bob", false, false, 2};
  // A trade between two other players must stay out of ana's reply; the text expected below closes
  // the list right after t1. It also has no detail_a, since ana offers nothing.
  s().db.Trades["t2"] = Trade{"t2", "cid", "dan", "", "", false, false, 1};
  api::Response rs = poll("tok-ana");
  EXPECT_NE(
      rs.body.find(
          R"("trades":[{"a":"ana","accept_a":false,"accept_b":false,"b":"bob","detail_b":{"id":"soul-bob","hero":"Goku","rarity":2,"variant":"Phantom","level":1},"id":"t1","offer_a":"","offer_b":"soul-bob","rev":2}])"),
      std::string::npos)
      << rs.body;
  s().db.Players.erase("bob");  // a trade that names a vanished player still renders
  EXPECT_EQ(poll("tok-ana").status, 200);
}

TEST_F(State, ADownedPlayerGetsUpWhenTheTimeIsOver) {
  Player& me = addPlayer("ana");
  // The time is over at equality: a player downed until this very second is already up in the
  // reply, moved from x 10 to 125, with the saved form cleared and 15 seconds of spawn time.
  me.DownedUntil = clockNow.sec();
  me.X = 10;
  me.SavedForm = 3;
  auto o = body(poll("tok-ana"));
  const auto& pl = o.at("player").as_object();
  EXPECT_EQ(pl.at("downed_until").as_int64(), 0);
  EXPECT_EQ(pl.at("x").as_int64(), 125);
  EXPECT_EQ(pl.at("saved_form").as_int64(), 0);
  EXPECT_EQ(pl.at("spawn_until").as_int64(), clockNow.sec() + 15);
}

TEST_F(State, SessionsAreCheckedByTheirRules) {
  addPlayer("ana");
  struct Case {
    std::string authorization;
    int status;
  } cases[] = {
      {"Bearer tok-ana", 200}, {"tok-ana", 200}, {"bearer tok-ana", 401}, {"Bearer  tok-ana", 401}, {"", 401},
  };
  for (const auto& c : cases) {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = c.authorization;
    EXPECT_EQ(api::state(s(), rq).status, c.status) << c.authorization;
  }
  s().sessions["tok-ana"].Expires = clockNow.sec();  // valid through its last second
  EXPECT_EQ(poll("tok-ana").status, 200);
  s().sessions["tok-ana"].Expires = clockNow.sec() - 1;
  EXPECT_EQ(errorText(poll("tok-ana")), "Sessão expirada");
}

TEST_F(State, BannedAndCrowdedOutPlayersAreRefused) {
  Player& me = addPlayer("ana");
  me.Ban = clockNow.sec() + 1;
  EXPECT_EQ(errorText(poll("tok-ana")), "Acesso bloqueado");
  // A ban ends at its own second, unlike a session, which still holds at its expiry second.
  me.Ban = clockNow.sec();
  EXPECT_EQ(poll("tok-ana").status, 200);
  // A live session whose player does not exist is refused with the same text as a ban.
  s().sessions["tok-ghost"] = api::LoginSession{"ghost", clockNow.sec() + 10};
  EXPECT_EQ(errorText(poll("tok-ghost")), "Acesso bloqueado");

  for (int i = 0; i < 20; ++i) addPlayer("p" + std::to_string(i));
  me.LastSeen = clockNow.sec() - 20;  // exactly at the window: not re-checked
  EXPECT_EQ(poll("tok-ana").status, 200);
  // The poll above succeeded and renewed LastSeen, so it has to be set back again. At 21 seconds
  // away ana needs a place anew, and the 20 players just added, all online, leave none.
  me.LastSeen = clockNow.sec() - 21;
  api::Response rs = poll("tok-ana");
  EXPECT_EQ(rs.status, 401);
  EXPECT_EQ(errorText(rs), "Servidor lotado");
}

TEST_F(State, ThePublicViewHidesSecretsAndShowsTheTestSoul) {
  Player& me = addPlayer("ana");
  // Some hidden fields get real values, so that their keys cannot be absent merely because they
  // are empty.
  me.Salt = "salt";
  me.Hash = "hash";
  me.LastHit = 5;
  me.Coins = (int64_t{1} << 53) + 1;  // a generic view carries numbers as doubles
  me.Trial = Soul{"teste", "Vanguarda", 5, "ADM", 50};
  api::Response rs = poll("tok-ana");
  auto o = body(rs);
  const auto& pl = o.at("player").as_object();
  for (const char* hidden : {"salt", "hash", "last_seen", "last_hit", "last_move", "last_reward_fight"})
    EXPECT_FALSE(pl.contains(hidden)) << hidden;
  // The model follows the test soul, while the active soul stays the player's own.
  EXPECT_EQ(pl.at("model").as_int64(), 215);
  EXPECT_EQ(pl.at("active").as_string(), "soul-ana");
  EXPECT_NE(rs.body.find(R"("test_soul":{"id":"teste","hero":"Vanguarda","rarity":5,"variant":"ADM","level":50})"),
            std::string::npos);
  // The stored 9007199254740993 has no exact double and rounds to the even neighbour,
  // 9007199254740992.
  EXPECT_NE(rs.body.find(R"("coins":9007199254740992,)"), std::string::npos);
  EXPECT_NE(rs.body.find(R"("souls":[{"hero":"Goku","id":"soul-ana","level":1,"rarity":2,"variant":"Phantom"}])"),
            std::string::npos);
  std::vector<std::string> keys;
  for (const auto& kv : pl) keys.emplace_back(kv.key());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.size(), 35u);
}

// The view follows the player's field list: a shown field's key is there, no other is.
TEST_F(State, TheViewShowsEveryShownFieldOfThePlayerAndNoOther) {
  Player& me = addPlayer("ana");
  me.Salt = "salt";
  me.Hash = "hash";
  const auto pl = body(poll("tok-ana")).at("player").as_object();
  size_t shown = 0;
  forEachField<Player>([&](const auto& f) {
    // A field without a key has no name to look for in the view.
    if (f.key.empty()) return;
    EXPECT_EQ(pl.contains(f.key), f.shown()) << f.key;
    shown += f.shown();
  });
  // The loop proves that listed fields appear or not as they should; the size catches a key that
  // is in no list.
  EXPECT_EQ(pl.size(), shown + 1);  // and the model
}

// The areas and the configuration are pasted from text written before. However the
// configuration changes (the admin action, or any code that assigns a field), the
// replies that carry it show it as writing it afresh would.
TEST_F(State, TheConfigurationShownIsTheCurrentOneAfterEveryChange) {
  addPlayer("ana");
  // Builds the expected start of the reply, up to the effective level, from the configuration as
  // it is when called, so it must run after the change. The configuration alone is returned too,
  // for the manifest.
  auto fresh = [&] {
    std::string areas, config;
    json::Writer a(areas);
    a.beginArray();
    for (const FarmArea& area : farmAreas) write(a, area);
    a.endArray();
    json::Writer c(config);
    write(c, s().db.Config);
    return std::pair{R"({"areas":)" + areas + R"(,"config":)" + config + R"(,"effective_level":)", config};
  };
  auto manifest = [&] { return api::serveManifest(s(), api::Request{}).body; };
  auto adminConfig = [&](const std::string& json) {
    api::Request rq = post(R"({"action":"config","config":)" + json + "}");
    rq.adminKey = s().admin;
    // A failed assertion leaves this lambda, not the test, so the remaining changes still run.
    ASSERT_EQ(api::adminAPI(s(), rq).status, 200) << json;
  };
  const Config original = s().db.Config;
  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"none", [] {}},
      {"admin action",
       [&] {
         adminConfig(R"({"version":"2","min_protocol":1,"news":"<b>","fusion_costs":[1,2,3,4,5],"powers":{"X":3}})");
       }},
      {"news", [&] { s().db.Config.News = "Manutenção às 22h & depois"; }},
      {"a power", [&] { s().db.Config.Powers["Goku"] = 7; }},
      {"arena and public", [&] { s().db.Config.Arena = s().db.Config.Public = true; }},
      {"costs emptied", [&] { s().db.Config.FusionCosts.clear(); }},           // written []
      {"costs never assigned", [&] { s().db.Config.FusionCosts.setNull(); }},  // written null
      {"back to the start", [&] { s().db.Config = original; }},
  };
  // Changes pile up, each applied to what the one before left. The first does nothing but poll, so
  // a reply has already been written before any field changes and a stale text would show in the
  // later rounds.
  for (const Change& c : changes) {
    c.apply();
    const auto [head, config] = fresh();
    EXPECT_TRUE(poll("tok-ana").body.starts_with(head)) << c.what << ": " << poll("tok-ana").body.substr(0, 900);
    EXPECT_EQ(manifest(), config + "\n") << c.what;
  }
  // Guards against both sides being wrong alike: after the null costs, restoring the whole
  // configuration must bring back the starting figures.
  EXPECT_NE(fresh().first.find(R"("fusion_costs":[1000,2000,4000,8000,16000])"), std::string::npos);
}

}  // namespace
}  // namespace vrd::test
