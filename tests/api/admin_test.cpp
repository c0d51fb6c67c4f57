/*
 * Calls api::adminAPI directly, with no socket in between, and checks replies byte for byte
 * against the server that ApiTest builds in a temporary directory. Each test starts with an owner
 * and an ordinary player, sends requests through small helpers, then looks in three places: the
 * reply, the world in memory and the world file on disk. Refusals must leave no audit line and no
 * file, while an accepted change must leave both. Time stands still unless a test moves it, so
 * expiry times and audit stamps can be compared exactly.
 */
#include <chrono>
#include <functional>
#include <future>

#include "fixture.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

// What an untouched server's configuration serializes to. It is compared as text, so the order of
// the keys and the missing blanks count as much as the values.
constexpr std::string_view kDefaultConfig =
    R"({"version":"1.0.6","min_protocol":1,"arena":false,"public":false,"news":"Bem-vindos à Vorandia!",)"
    R"("powers":{"Bills":100,"Broly":93,"Freeza":98,"Gohan":94,"Gojo":74,"Goku":96,"Mechaman":75,)"
    R"("Ninja":75,"Slayer":77,"Vegeta":95,"Vessel":76,"Webrunner":68,"Werebeast":70},)"
    R"("fusion_costs":[1000,2000,4000,8000,16000],"manifest":""})";

// The owner boss stands for the target that is protected, alice for the one that actions may
// change.
class Admin : public ApiTest {
 protected:
  void SetUp() override {
    // The base builds the server, which addPlayer needs.
    ApiTest::SetUp();
    Player& boss = addPlayer("boss");
    boss.Owner = boss.Admin = true;
    addPlayer("alice");
  }

  // Carries the right admin key, so a test of another refusal gets past the key check; tests of
  // the key overwrite it. The body goes out as given, which lets a test send broken JSON.
  api::Request req(std::string method, std::string body = "") {
    api::Request rq;
    rq.method = std::move(method);
    rq.adminKey = s().admin;
    rq.body = std::move(body);
    return rq;
  }
  api::Response post(const std::string& body) { return api::adminAPI(s(), req("POST", body)); }
  api::Response act(const std::string& action, const std::string& target) {
    return post(boost::json::serialize(boost::json::object{{"action", action}, {"target", target}}));
  }
  // Splices the configuration in as raw text, so values that are not objects can be sent too:
  // config("null") posts {"action":"config","target":"","config":null}. The target is not escaped
  // and must hold no quotes or backslashes.
  api::Response config(const std::string& configJson, const std::string& target = "") {
    return post(R"({"action":"config","target":")" + target + R"(","config":)" + configJson + "}");
  }

  // Neither escapes the text nor omits the newline that ends a reply.
  static std::string error(std::string_view text) { return R"({"error":")" + std::string(text) + "\"}\n"; }
  // Can be worked out after the request because the server reads the same halted clock.
  std::string auditLine(const std::string& text) { return rfc3339Local(clockNow.sec()) + " " + text; }
  Player& P(const std::string& name) { return s().db.Players.at(name); }

  int64_t now() const { return clockNow.sec(); }
  static constexpr std::string_view kOk = "{\"ok\":true}\n";
};

// The body is a valid ban, so a key let through would show on alice. HEAD is answered 405 when the
// key is right; 403 here proves that the key is looked at before the method.
TEST_F(Admin, TheKeyIsCheckedFirst) {
  // The near misses rule out trimming blanks and comparing only a prefix; the last key has the
  // right length and differs in its final character alone.
  struct Case {
    const char* what;
    std::string key;
  } cases[] = {
      {"no header", ""},
      {"trailing blank", s().admin + " "},
      {"prefix", s().admin.substr(0, 10)},
      {"other key", "admin-key-0123456789abcdef0123456788"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "POST", "HEAD"}) {
      api::Request rq = req(method, R"({"action":"ban1","target":"alice"})");
      rq.adminKey = c.key;
      api::Response rs = api::adminAPI(s(), rq);
      EXPECT_EQ(rs.status, 403) << c.what << " " << method;
      EXPECT_EQ(rs.contentType, "application/json");
      EXPECT_EQ(rs.body, error("Chave inválida")) << c.what;
    }
  }
  EXPECT_EQ(P("alice").Ban, 0);
  // Null, not merely empty: no line was ever written.
  EXPECT_TRUE(s().db.Audit.isNull());
}

TEST_F(Admin, ARefusedKeyNeverWaitsForTheLock) {
  // Held by the test's own thread, so the request must run on another one to show whether it
  // waits.
  std::unique_lock held(s().mu);
  api::Request rq = req("GET");
  rq.adminKey = "wrong";
  auto pending = std::async(std::launch::async, [&] { return api::adminAPI(s(), rq); });
  bool answered = pending.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Released before the result is judged. pending is destroyed before held, and the destructor of
  // a future from std::async waits for its thread, so a request stuck on the lock would otherwise
  // hang the test instead of failing it.
  held.unlock();
  EXPECT_TRUE(answered);
  EXPECT_EQ(pending.get().status, 403);
}

TEST_F(Admin, OverviewOfAnEmptyServer) {
  // Removes boss and alice as well. The reply then shows an untouched audit as null but a world
  // without players as an empty list.
  s().db.Players.clear();
  api::Response rs = api::adminAPI(s(), req("GET"));
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.contentType, "application/json");
  EXPECT_EQ(rs.body, R"({"audit":null,"config":)" + std::string(kDefaultConfig) + R"(,"players":[]})" + "\n");
}

TEST_F(Admin, OverviewListsAuditConfigAndPublicViewsWithoutSaving) {
  // Given values so that a leak of either field would have something to show.
  P("alice").Salt = "salty";
  P("alice").Hash = "hashy";
  audit(s().db, "first", clockNow);
  audit(s().db, "second", clockNow);
  api::Response rs = api::adminAPI(s(), req("GET"));
  ASSERT_EQ(rs.status, 200);
  EXPECT_TRUE(rs.body.starts_with(R"({"audit":[")")) << rs.body;
  auto o = body(rs);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o.at("audit"), (boost::json::array{auditLine("first"), auditLine("second")}));
  // Boost.JSON keeps keys in the order they were parsed, so serializing again gives back the same
  // text.
  EXPECT_EQ(boost::json::serialize(o.at("config")), kDefaultConfig);
  const auto& players = o.at("players").as_array();
  ASSERT_EQ(players.size(), 2u);
  // Accepts the players in either order.
  for (const auto& v : players) {
    const auto& p = v.as_object();
    EXPECT_TRUE(p.at("name") == "alice" || p.at("name") == "boss");
    EXPECT_TRUE(p.contains("model"));
    EXPECT_FALSE(p.contains("salt"));
    EXPECT_FALSE(p.contains("hash"));
  }
  // Reading the overview adds no audit line of its own.
  EXPECT_EQ(s().db.Audit.size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "world.json"));
}

// The rows also fix the order of the checks: HEAD with no body gets 405, not a JSON error, and an
// unknown action aimed at the owner is refused for the action, not for the target.
TEST_F(Admin, RefusedRequestsChangeNothing) {
  struct Case {
    const char* what;
    api::Request rq;
    int status;
    std::string_view text;
  } cases[] = {
      {"HEAD", req("HEAD"), 405, "POST obrigatório"},
      {"PUT", req("PUT", R"({"action":"ban1","target":"alice"})"), 405, "POST obrigatório"},
      {"lower-case get", req("get"), 405, "POST obrigatório"},
      {"empty body", req("POST"), 400, "JSON inválido"},
      {"broken body", req("POST", R"({"action":"ban1")"), 400, "JSON inválido"},
      {"action in capitals", req("POST", R"({"action":"BAN1","target":"alice"})"), 400, "Ação inválida"},
      {"no action", req("POST", R"({"target":"alice"})"), 400, "Ação inválida"},
      {"unknown action on the owner", req("POST", R"({"action":"kick","target":"boss"})"), 400, "Ação inválida"},
      {"player action name", req("POST", R"({"action":"team_leave","target":"alice"})"), 400, "Ação inválida"},
      {"unknown target", req("POST", R"({"action":"ban1","target":"nobody"})"), 400,
       "Alvo inválido ou proprietário protegido"},
      {"no target", req("POST", R"({"action":"grant"})"), 400, "Alvo inválido ou proprietário protegido"},
      {"owner", req("POST", R"({"action":"ban7","target":"boss"})"), 400, "Alvo inválido ou proprietário protegido"},
      {"owner in capitals", req("POST", R"({"action":"revoke","target":"BOSS"})"), 400,
       "Alvo inválido ou proprietário protegido"},
  };
  // Comparing the whole serialized world catches a change to any field the file holds, the audit
  // included.
  const std::string before = serializeWorld(s().db);
  for (auto& c : cases) {
    api::Response rs = api::adminAPI(s(), c.rq);
    EXPECT_EQ(rs.status, c.status) << c.what;
    EXPECT_EQ(rs.body, error(c.text)) << c.what;
  }
  EXPECT_EQ(serializeWorld(s().db), before);
  EXPECT_FALSE(fs::exists(dir / "world.json"));
}

// A new ban or mute replaces the old one: ban1 on a player banned for a week (604800 s) leaves one
// hour (3600 s). Demotion stops at zero, so demote2 takes rarity 1 to 0, not to -1.
TEST_F(Admin, ActionsOnAPlayer) {
  struct Case {
    std::string action;
    std::function<void(Player&)> before;
    std::function<void(const Player&)> after;
  } cases[] = {
      {"ban1", [&](Player& p) { p.Ban = now() + 604800; }, [&](const Player& p) { EXPECT_EQ(p.Ban, now() + 3600); }},
      {"ban24", [](Player&) {}, [&](const Player& p) { EXPECT_EQ(p.Ban, now() + 86400); }},
      {"ban7", [](Player&) {}, [&](const Player& p) { EXPECT_EQ(p.Ban, now() + 604800); }},
      {"unban",
       [&](Player& p) {
         // Both are set, to show that unban lifts the ban and leaves the mute running.
         p.Ban = now() + 3600;
         p.Mute = now() + 300;
       },
       [&](const Player& p) {
         EXPECT_EQ(p.Ban, 0);
         EXPECT_EQ(p.Mute, now() + 300);
       }},
      {"mute5", [&](Player& p) { p.Mute = now() + 600; }, [&](const Player& p) { EXPECT_EQ(p.Mute, now() + 300); }},
      {"mute10", [](Player&) {}, [&](const Player& p) { EXPECT_EQ(p.Mute, now() + 600); }},
      {"grant", [](Player&) {}, [](const Player& p) { EXPECT_TRUE(p.Admin); }},
      {"revoke",
       [](Player& p) {
         p.Admin = true;
         // Revoking admin rights must take the test soul away with them.
         p.Trial = Soul{"teste", "Broly", 5, "ADM", 50};
       },
       [](const Player& p) {
         EXPECT_FALSE(p.Admin);
         EXPECT_FALSE(p.Trial);
       }},
      {"demote2", [](Player& p) { p.Souls[0].Rarity = 1; }, [](const Player& p) { EXPECT_EQ(p.Souls[0].Rarity, 0); }},
      {"demote1", [](Player& p) { p.Souls[0].Rarity = 0; }, [](const Player& p) { EXPECT_EQ(p.Souls[0].Rarity, 0); }},
      {"demote1", [](Player& p) { p.Souls[0].Rarity = 4; }, [](const Player& p) { EXPECT_EQ(p.Souls[0].Rarity, 3); }},
      {"demote2",
       [](Player& p) {
         p.Souls[0].Rarity = 4;
         // The test soul falls from 5 to 3, while the owned soul stays at 4 although Active still
         // names it.
         p.Trial = Soul{"teste", "Broly", 5, "ADM", 50};
       },
       [](const Player& p) {
         EXPECT_EQ(p.Trial->Rarity, 3);  // the soul in play is the test soul
         EXPECT_EQ(p.Souls[0].Rarity, 4);
       }},
      {"demote1", [](Player& p) { p.Active = "gone"; },
       [](const Player& p) {
         // Still the rarity addPlayer gave. When Active names no soul held, nothing is demoted,
         // yet the request succeeds and is audited.
         EXPECT_EQ(p.Souls[0].Rarity, 2);
         EXPECT_EQ(p.Active, "gone");
       }},
  };
  for (auto& c : cases) {
    // A fresh alice for each row, so no ban, mute or test soul carries over. The audit is kept and
    // grows by one line a row.
    s().db.Players.erase("alice");
    Player& alice = addPlayer("alice");
    c.before(alice);
    // The capital shows that the target is found whatever its case, while the audit keeps the
    // spelling sent.
    api::Response rs = act(c.action, "Alice");
    EXPECT_EQ(rs.status, 200) << c.action << rs.body;
    EXPECT_EQ(rs.body, kOk) << c.action;
    c.after(alice);
    EXPECT_EQ(s().db.Audit.back(), auditLine("Admin: " + c.action + " Alice"));
    EXPECT_NE(worldFile().find("Admin: " + c.action + " Alice\""), std::string::npos) << c.action;
    // Some actions occur in several rows; without this, a line saved by an earlier row could pass
    // for this one's.
    fs::remove(dir / "world.json");
  }
  EXPECT_EQ(s().db.Audit.size(), std::size(cases));
  EXPECT_EQ(P("boss").Ban, 0);
}

TEST_F(Admin, ConfigIsValidatedInOrder) {
  // Both ends of the allowed price range, 0 and 100000000, so these costs are never the reason for
  // a refusal.
  const std::string costs5 = R"("fusion_costs":[0,1,2,3,100000000])";
  // The highest power allowed; 10001 and 0 are refused below.
  const std::string power = R"("powers":{"Goku":10000})";
  struct Case {
    std::string config;
    std::string_view text;
  } cases[] = {
      {"null", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":2,)" + costs5 + "," + power + "}", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":1,"fusion_costs":[1,2,3,4],)" + power + "}", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":1,"fusion_costs":[1,2,3,4,5,6],)" + power + "}", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":1,)" + costs5 + R"(,"powers":{}})", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":1,)" + costs5 + "}", "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":2,"fusion_costs":[-1,0,0,0,0],"powers":{"Goku":0}})",
       "Config inválida; protocolo deve ser 1"},
      {R"({"min_protocol":1,"fusion_costs":[0,0,0,0,100000001],)" + power + "}", "Preço inválido"},
      {R"({"min_protocol":1,"fusion_costs":[-1,0,0,0,0],"powers":{"Goku":0}})", "Preço inválido"},
      {R"({"min_protocol":1,)" + costs5 + R"(,"powers":{"Goku":0}})", "Poder inválido"},
      {R"({"min_protocol":1,)" + costs5 + R"(,"powers":{"Bills":5,"Goku":10001}})", "Poder inválido"},
  };
  // Rows with several faults show the order: protocol and shape first, then prices, then powers.
  // The last row has a valid power before the bad one, so checking only the first would miss it.
  for (const auto& c : cases) {
    api::Response rs = config(c.config);
    EXPECT_EQ(rs.status, 400) << c.config;
    EXPECT_EQ(rs.body, error(c.text)) << c.config;
  }
  // Leaving the configuration out is answered like sending null.
  EXPECT_EQ(post(R"({"action":"config"})").body, error("Config inválida; protocolo deve ser 1"));
  EXPECT_TRUE(s().db.Audit.isNull());
  std::string cfg;
  json::Writer w(cfg);
  write(w, s().db.Config);
  EXPECT_EQ(cfg, kDefaultConfig);
}

TEST_F(Admin, ConfigReplacesTheWholeConfiguration) {
  // Fields left out become empty or false instead of keeping their old values: the version goes
  // from 1.0.6 to an empty string. The limits themselves are accepted.
  api::Response rs = config(R"({"min_protocol":1,"fusion_costs":[0,1,2,3,100000000],"powers":{"Goku":10000}})");
  EXPECT_EQ(rs.body, kOk);
  std::string cfg;
  json::Writer w(cfg);
  write(w, s().db.Config);
  EXPECT_EQ(cfg, R"({"version":"","min_protocol":1,"arena":false,"public":false,"news":"",)"
                 R"("powers":{"Goku":10000},"fusion_costs":[0,1,2,3,100000000],"manifest":""})");
  EXPECT_EQ(s().db.Audit.back(), auditLine("Admin: config "));  // no target: the line ends with the blank
  // The file puts a blank after the colon, unlike the replies.
  EXPECT_NE(worldFile().find(R"("Goku": 10000)"), std::string::npos);

  // The target plays no part, but is written as sent.
  rs = config(R"({"version":"2","min_protocol":1,"arena":true,"public":true,"news":"<b>","fusion_costs":[1,1,1,1,1],)"
              R"("powers":{"Bills":1},"manifest":"m"})",
              "Boss");
  EXPECT_EQ(rs.body, kOk);
  EXPECT_EQ(s().db.Config.News, "<b>");
  EXPECT_TRUE(s().db.Config.Arena && s().db.Config.Public);
  EXPECT_EQ(s().db.Audit.back(), auditLine("Admin: config Boss"));
}

TEST_F(Admin, AFailedSaveAnswers500AndKeepsTheChange) {
  // Set only now, after the server has started with room on the disk.
  disk.full = true;
  api::Response rs = act("ban1", "alice");
  EXPECT_EQ(rs.status, 500);
  EXPECT_EQ(rs.body, error("Falha ao salvar"));
  // Nothing is rolled back: the ban and its audit line stay in memory although the reply is an
  // error.
  EXPECT_EQ(P("alice").Ban, now() + 3600);
  EXPECT_EQ(s().db.Audit.back(), auditLine("Admin: ban1 alice"));
}

}  // namespace
}  // namespace vrd::test
