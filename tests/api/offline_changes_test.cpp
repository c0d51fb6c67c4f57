// A change to a player who is offline when the save comes reaches the file, in both
// modes, whatever made it: another player's action on them (a team's acceptance, the
// other side of a trade), an admin command, or a creature's strike while they were
// online, saved only after they left.
#include <gtest/gtest.h>

#include "farming/farm_fixture.hpp"
#include "farming/tick.hpp"
#include "stored_server.hpp"
#include "world/common_rules.hpp"

namespace vrd::test {
namespace {

class OfflineChanges : public StoredServer {
 protected:
  void addPlayer(const std::string& name) {
    StoredServer::addPlayer(name, [&](Player& p) { p.Souls.push_back(Soul{"spare-" + name, "Thor", 1, "Arcane", 1}); });
  }
  void act(const std::string& who, const std::string& body) {
    api::Response rs = playerAction(who, body);
    ASSERT_EQ(rs.status, 200) << who << " " << body << ": " << rs.body;
  }
  void leave(const char* who) {
    clockNow = Time::ofSec(clockNow.sec() + kOnlineWindow + 1);  // everyone goes offline
    MutexLock lock(s().mu);
    ASSERT_FALSE(online(s().db.Players.at(who), clockNow.sec()));
  }
  // What a start from the files now holds is what the world holds.
  void expectOnDisk(const char* what) {
    Started again = startFrom(files.files(), GetParam());
    ASSERT_TRUE(again.status.ok()) << what << ": " << again.status.message();
    MutexLock lock(s().mu);
    EXPECT_EQ(again.world, canonical(s().db)) << what;
  }
};

TEST_P(OfflineChanges, AChangeToAnOfflinePlayerReachesTheFileWhateverMadeIt) {
  addPlayer("ana");
  addPlayer("bob");
  ASSERT_TRUE(s().saver->saveWorld().ok());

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
  ASSERT_TRUE(s().saver->saveWorld().ok());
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
  ASSERT_EQ(adminCommand(R"({"action":"ban24","target":"bob"})").status, 200);
  expectOnDisk("an admin command");
}

INSTANTIATE_TEST_SUITE_P(BothModes, OfflineChanges, ::testing::Values(api::SaveMode::World, api::SaveMode::Journal),
                         modeName);

}  // namespace
}  // namespace vrd::test
