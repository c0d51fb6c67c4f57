// A change to a player who is offline when the save comes reaches the file, in both
// modes, whatever made it: another player's action on them (a team's acceptance, the
// other side of a trade), an admin command, or a creature's strike while they were
// online, saved only after they left.
#include <gtest/gtest.h>

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "farming/farm_fixture.hpp"
#include "farming/tick.hpp"
#include "fault_fs.hpp"
#include "world/common_rules.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

const std::string kWorld = "/d/world.json";

std::string canonical(const DB& db) {
  DB back;
  back.Config = defaultConfig();
  EXPECT_EQ(readWorld(serializeWorld(db), back), "");
  return serializeWorld(back);
}

class OfflineChanges : public ::testing::TestWithParam<api::SaveMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api::newServer(kWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                               "owner-code-0123456789", server, GetParam(), {}, files)
                    .ok());
    server->clock = [this] { return clockNow; };
  }
  api::Server& s() { return *server; }

  void addPlayer(const std::string& name) {
    MutexLock lock(s().mu);
    Player& p = s().db.Players[name];
    p.Name = name;
    p.Coins = 5000;
    p.HP = 100;
    p.Energy = 100;
    p.X = p.Z = 125;
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}, Soul{"spare-" + name, "Thor", 1, "Arcane", 1}};
    p.Active = "soul-" + name;
    api::markSeen(s(), p, clockNow.sec());
    s().sessions["tok-" + name] = api::Session{name, clockNow.sec() + 86400};
  }
  void act(const std::string& who, const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.body = body;
    rq.authorization = "Bearer tok-" + who;
    api::Response rs = api::action(s(), rq);
    ASSERT_EQ(rs.status, 200) << who << " " << body << ": " << rs.body;
  }
  void leave(const char* who) {
    clockNow = Time::ofSec(clockNow.sec() + kOnlineWindow + 1);  // everyone goes offline
    MutexLock lock(s().mu);
    ASSERT_FALSE(online(s().db.Players.at(who), clockNow.sec()));
  }
  // What a start from the files now holds is what the world holds.
  void expectOnDisk(const char* what) {
    FaultFiles copy(files.files());
    std::unique_ptr<api::Server> again;
    ASSERT_TRUE(api::newServer(kWorld, "i", "a", "o", again, GetParam(), {}, copy).ok());
    MutexLock a(s().mu), b(again->mu);
    EXPECT_EQ(canonical(again->db), canonical(s().db)) << what;
  }

  FaultFiles files;
  std::unique_ptr<api::Server> server;
  Time clockNow = Time::ofSec(1700000000);
};

TEST_P(OfflineChanges, AChangeToAnOfflinePlayerReachesTheFileWhateverMadeIt) {
  addPlayer("ana");
  addPlayer("bob");
  ASSERT_TRUE(api::saveWorld(s()).ok());

  // A creature strikes bob while he plays; he leaves before the next save.
  {
    MutexLock lock(s().mu);
    Player& bob = s().db.Players.at("bob");
    bob.X = 0;
    bob.Z = 50;
    s().farm = {creature(3, 0, 50)};
    for (int i = 0; i < 80 && s().db.Players.at("bob").HP == 100; ++i) {
      clockNow = Time{clockNow.ms + 125};
      std::vector<Player*> online = api::onlinePlayers(s(), clockNow.sec());
      tickFarming(s().farm, online, clockNow, 0.125);
    }
    ASSERT_LT(s().db.Players.at("bob").HP, 100);
    s().farm.clear();
  }
  leave("bob");
  ASSERT_TRUE(api::saveWorld(s()).ok());
  expectOnDisk("a creature's strike");

  // bob asks to join ana's team and opens a trade with her, then leaves; ana accepts him
  // and confirms the trade, which changes his team and his souls.
  addPlayer("bob");
  act("ana", R"({"action":"team_create"})");
  std::string team, trade;
  {
    MutexLock lock(s().mu);
    team = s().db.Teams.begin()->first;
  }
  act("bob", R"({"action":"team_request","id":")" + team + R"("})");
  act("bob", R"({"action":"trade_create","target":"ana"})");
  {
    MutexLock lock(s().mu);
    trade = s().db.Trades.begin()->first;
  }
  act("bob", R"({"action":"trade_offer","target":")" + trade + R"(","rev":1,"id":"spare-bob"})");
  act("ana", R"({"action":"trade_offer","target":")" + trade + R"(","rev":2,"id":"spare-ana"})");
  act("bob", R"({"action":"trade_confirm","target":")" + trade + R"(","rev":3})");
  leave("bob");
  addPlayer("ana");
  act("ana", R"({"action":"team_accept","target":"bob"})");
  expectOnDisk("a team's acceptance");
  act("ana", R"({"action":"trade_confirm","target":")" + trade + R"(","rev":3})");
  {
    MutexLock lock(s().mu);
    ASSERT_EQ(s().db.Players.at("bob").Souls.back().ID, "spare-ana");
  }
  expectOnDisk("the other side of a trade");

  // An admin command on him.
  api::Request rq;
  rq.method = "POST";
  rq.adminKey = s().admin;
  rq.body = R"({"action":"ban24","target":"bob"})";
  ASSERT_EQ(api::adminAPI(s(), rq).status, 200);
  expectOnDisk("an admin command");
}

INSTANTIATE_TEST_SUITE_P(BothModes, OfflineChanges, ::testing::Values(api::SaveMode::World, api::SaveMode::Journal),
                         [](const auto& info) { return info.param == api::SaveMode::World ? "World" : "Journal"; });

}  // namespace
}  // namespace vrd::test
