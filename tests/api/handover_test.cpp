// What one server hands the next at a binary upgrade: the sessions still valid and the
// players' memory-only fields, taken up by a server loaded from the same world; and
// bytes that are not a handover change nothing.
#include "api/handover.hpp"

#include <gtest/gtest.h>

#include "api/accounts.hpp"
#include "fixture.hpp"

namespace vrd::test {
namespace {

class Handover : public ApiTest {
 protected:
  // A second server on the same world file, as the new process would load it.
  std::unique_ptr<api::Server> successor() {
    EXPECT_TRUE(s().saver->saveWorld().ok());
    std::unique_ptr<api::Server> next;
    Status st =
        api::newServer((dir / "world.json").string(), "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                       "owner-code-0123456789", next, api::SaveMode::World, {}, disk);
    EXPECT_TRUE(st.ok()) << st.message();
    next->clock = [this] { return clockNow; };
    return next;
  }

  int poll(api::Server& server, const std::string& token) {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer " + token;
    return api::state(server, rq).status;
  }
};

TEST_F(Handover, SessionsAndMemoryOnlyFieldsReachTheNextServer) {
  Player& ana = addPlayer("ana");
  ana.LastHit = 1700000000123;
  ana.LastMove = 1700000000456;
  ana.LastRewardFight = 1699999990;
  ana.Trial = Soul{"trial", "Gojo", 3, "Arcane", 40};
  addPlayer("bia", false);
  addPlayer("cid");
  s().sessions["tok-late"] = api::LoginSession{"bia", clockNow.sec() - 1};  // expired: left behind
  s().sessions["tok-nobody"] = api::LoginSession{"nobody", clockNow.sec() + 60};
  const std::string bytes = api::handOver(s());
  EXPECT_EQ(bytes.find("tok-late"), std::string::npos);
  auto next = successor();
  next->db.Players.erase("cid");  // gone by the time the next server takes over

  size_t sessions = 0;
  ASSERT_TRUE(api::takeOver(*next, bytes, sessions).ok());
  EXPECT_EQ(sessions, 2u);  // ana's and bia's
  EXPECT_EQ(next->sessions.size(), 2u);
  EXPECT_EQ(next->sessions.at("tok-ana").Expires, clockNow.sec() + 86400);
  const Player& a = next->db.Players.at("ana");
  EXPECT_EQ(a.LastSeen, clockNow.sec());
  EXPECT_EQ(a.LastHit, 1700000000123);
  EXPECT_EQ(a.LastMove, 1700000000456);
  EXPECT_EQ(a.LastRewardFight, 1699999990);
  ASSERT_TRUE(a.Trial);
  EXPECT_EQ(a.Trial->Hero, "Gojo");
  EXPECT_EQ(a.Trial->Level, 40);
  EXPECT_EQ(next->db.Players.at("bia").LastSeen, 0);
  // Online in the next server as she was in this one: listed, and her token serves.
  EXPECT_EQ(next->seen, std::vector<std::string>{"ana"});
  EXPECT_EQ(poll(*next, "tok-ana"), 200);
  EXPECT_EQ(poll(*next, "tok-late"), 401);
}

TEST_F(Handover, BytesThatAreNotAHandoverChangeNothing) {
  addPlayer("ana");
  auto next = successor();
  for (std::string_view bad : {"", "[]", "{\"sessions\":7}", "{\"sessions\":[{\"token\":1}]}",
                               "{\"players\":{\"ana\":{\"last_seen\":\"x\"}}}", "{\"sessions\":[]", "\xff"}) {
    size_t sessions = 99;
    EXPECT_FALSE(api::takeOver(*next, bad, sessions).ok()) << bad;
    EXPECT_TRUE(next->sessions.empty()) << bad;
    EXPECT_EQ(next->db.Players.at("ana").LastSeen, 0) << bad;
  }
  // A session without a token would let a request without one in.
  size_t sessions = 0;
  ASSERT_TRUE(api::takeOver(*next, R"({"sessions":[{"token":"","name":"ana","expires":9999999999}]})", sessions).ok());
  EXPECT_EQ(sessions, 0u);
  EXPECT_EQ(poll(*next, ""), 401);
}

}  // namespace
}  // namespace vrd::test
