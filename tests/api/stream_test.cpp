// Streams of state, in process: what opens one, what each push holds (the poll's own
// reply), when a push comes, and how a stream counts for the online window, the player
// cap, bans, logout and a second login. The sockets are tested in tests/net and e2e.
#include <memory>
#include <string>
#include <vector>

#include "api/push.hpp"
#include "fixture.hpp"

namespace vrd::test {
namespace {

class Sink final : public api::StreamSink {
 public:
  void send(std::string snapshot) override { sent.push_back(std::move(snapshot)); }
  void end(api::StreamEnd c, std::string why) override {
    ended = true;
    code = c;
    reason = std::move(why);
  }
  std::vector<std::string> sent;
  bool ended = false;
  api::StreamEnd code{};
  std::string reason;
};

class Streams : public ApiTest {
 protected:
  std::shared_ptr<Sink> open(const std::string& message, std::string* refused = nullptr) {
    auto sink = std::make_shared<Sink>();
    std::string text = api::openStream(s(), message, sink);
    if (refused) *refused = text;
    return sink;
  }
  std::shared_ptr<Sink> openAs(const std::string& name) {
    std::string refused;
    auto sink = open(R"({"token":"tok-)" + name + "\"}", &refused);
    EXPECT_EQ(refused, "") << name;
    return sink;
  }
  std::string poll(const std::string& token) {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer " + token;
    return api::state(s(), rq).body;
  }
  api::Response act(const std::string& token, const std::string& body) { return api::action(s(), post(body, token)); }
  void later(int seconds) { clockNow = Time::ofSec(clockNow.sec() + seconds); }
  bool online(const std::string& name) {
    MutexLock lock(s().mu);
    for (const Player* p : api::onlinePlayers(s(), clockNow.sec()))
      if (p->Name == name) return true;
    return false;
  }
};

TEST_F(Streams, TheFirstMessageIsCheckedAsAPollsTokenIs) {
  Player& ana = addPlayer("ana");
  addPlayer("bia");
  s().sessions["tok-old"] = api::LoginSession{"bia", clockNow.sec() - 1};
  struct Case {
    std::string message;
    std::string refused;
  } cases[] = {
      {R"({"token":"tok-ana"})", ""},
      {R"({"token":"Bearer tok-ana"})", ""},  // as the header would be read
      {R"({"TOKEN":"tok-ana"})", ""},         // keys match regardless of case
      {R"({"token":"tok-ana"} trailing)", ""},
      {R"({"token":"nope"})", "Sessão expirada"},
      {R"({"token":"tok-old"})", "Sessão expirada"},
      {R"({"token":5})", "Sessão expirada"},
      {R"({})", "Sessão expirada"},
      {R"(tok-ana)", "Sessão expirada"},
      {"", "Sessão expirada"},
      {R"(["tok-ana"])", "Sessão expirada"},
  };
  for (const auto& c : cases) {
    std::string refused;
    auto sink = open(c.message, &refused);
    EXPECT_EQ(refused, c.refused) << c.message;
    EXPECT_EQ(sink->sent.size(), c.refused.empty() ? 1u : 0u) << c.message;
  }
  ana.Ban = clockNow.sec() + 60;
  std::string refused;
  open(R"({"token":"tok-ana"})", &refused);
  EXPECT_EQ(refused, "Acesso bloqueado");

  ana.Ban = 0;
  ana.LastSeen = 0;
  for (int i = 0; i < 20; ++i) addPlayer("p" + std::to_string(i));
  open(R"({"token":"tok-ana"})", &refused);
  EXPECT_EQ(refused, "Servidor lotado");
}

TEST_F(Streams, EveryPushIsThePollsReplyAndComesOnlyWhenSomethingChanged) {
  addPlayer("ana");
  Player& bia = addPlayer("bia");
  auto sink = openAs("ana");
  ASSERT_EQ(sink->sent.size(), 1u);
  EXPECT_EQ(sink->sent[0], poll("tok-ana"));

  api::pushAfterTick(s());
  EXPECT_EQ(sink->sent.size(), 1u);  // nothing changed

  bia.X = 130;  // another player walked
  api::pushAfterTick(s());
  ASSERT_EQ(sink->sent.size(), 2u);
  EXPECT_EQ(sink->sent[1], poll("tok-ana"));
  EXPECT_NE(sink->sent[1], sink->sent[0]);

  // A move shows up with the next tick; any other action at once.
  ASSERT_EQ(act("tok-ana", R"({"action":"move","x":126,"z":125,"yaw":0})").status, 200);
  EXPECT_EQ(sink->sent.size(), 2u);
  ASSERT_EQ(act("tok-ana", R"({"action":"pvp","value":true})").status, 200);
  ASSERT_EQ(sink->sent.size(), 3u);
  EXPECT_EQ(sink->sent[2], poll("tok-ana"));
  EXPECT_NE(sink->sent[2].find(R"("pvp":true)"), std::string::npos);
  EXPECT_NE(sink->sent[2].find(R"("x":126)"), std::string::npos);
  // A refused action is shown too: its frame may have changed something.
  EXPECT_EQ(act("tok-ana", R"({"action":"nothing"})").status, 400);
  EXPECT_EQ(sink->sent.size(), 4u);
  api::pushAfterTick(s());
  EXPECT_EQ(sink->sent.size(), 4u);

  // Changed and changed back between two ticks, after a push showed the change: the
  // next tick shows it gone.
  bia.X = 131;
  ASSERT_EQ(act("tok-ana", R"({"action":"pvp","value":false})").status, 200);
  ASSERT_EQ(sink->sent.size(), 5u);
  EXPECT_NE(sink->sent[4].find(R"("x":131)"), std::string::npos);
  bia.X = 130;
  api::pushAfterTick(s());
  ASSERT_EQ(sink->sent.size(), 6u);
  EXPECT_EQ(sink->sent[5], poll("tok-ana"));

  // A downed time that runs out with nothing else changing: she gets up, as a poll sees.
  Player& ana = s().db.Players.at("ana");
  ana.DownedUntil = clockNow.sec() + 2;
  api::pushAfterTick(s());
  ASSERT_EQ(sink->sent.size(), 7u);
  later(2);
  api::pushAfterTick(s());
  ASSERT_EQ(sink->sent.size(), 8u);
  EXPECT_NE(sink->sent[7].find(R"("downed_until":0)"), std::string::npos);
  EXPECT_EQ(sink->sent[7], poll("tok-ana"));
  api::pushAfterTick(s());
  EXPECT_EQ(sink->sent.size(), 8u);
}

TEST_F(Streams, AStreamKeepsItsPlayerOnlineLikePolls) {
  addPlayer("ana");
  auto sink = openAs("ana");
  for (int i = 0; i < 6; ++i) {
    later(5);
    api::pushAfterTick(s());
  }
  EXPECT_TRUE(online("ana"));
  EXPECT_EQ(s().db.Players.at("ana").LastSeen, clockNow.sec());

  sink->closed = true;  // the connection went away
  later(20);
  api::pushAfterTick(s());
  EXPECT_FALSE(online("ana"));
  MutexLock lock(s().mu);
  EXPECT_TRUE(s().streams.open.empty());
}

TEST_F(Streams, SessionRulesEndTheStreamWithThePollsText) {
  addPlayer("ana");
  Player& bia = addPlayer("bia");
  addPlayer("cid");
  auto ana = openAs("ana");
  auto bia1 = openAs("bia");
  auto cid = openAs("cid");

  // A second stream of one session replaces the first.
  auto bia2 = openAs("bia");
  EXPECT_TRUE(bia1->ended);
  EXPECT_EQ(bia1->code, api::StreamEnd::Normal);
  EXPECT_FALSE(bia2->ended);

  // A new login of ana ends her old session; an administrator bans bia.
  s().sessions.erase("tok-ana");
  s().sessions["tok-ana2"] = api::LoginSession{"ana", clockNow.sec() + 86400};
  bia.Ban = clockNow.sec() + 3600;
  api::pushAfterTick(s());
  EXPECT_TRUE(ana->ended);
  EXPECT_EQ(ana->code, api::StreamEnd::Policy);
  EXPECT_EQ(ana->reason, "Sessão expirada");
  EXPECT_TRUE(bia2->ended);
  EXPECT_EQ(bia2->reason, "Acesso bloqueado");

  // Logging out ends the stream, and nothing makes the player online again.
  ASSERT_EQ(act("tok-cid", R"({"action":"logout"})").status, 200);
  EXPECT_TRUE(cid->ended);
  EXPECT_EQ(cid->code, api::StreamEnd::Normal);
  EXPECT_EQ(cid->reason, "logout");
  api::pushAfterTick(s());
  EXPECT_FALSE(online("cid"));
}

// Twenty players online, half of them by streams kept open for longer than the window
// and half by polls: a twenty-first finds the server full, and a stream's player who
// went off-line meanwhile (a rest) is refused like a poll would be.
TEST_F(Streams, ThePlayerCapCountsStreamsAndPollsAlike) {
  std::vector<std::shared_ptr<Sink>> sinks;
  for (int i = 0; i < 20; ++i) {
    addPlayer("p" + std::to_string(i));
    if (i % 2 == 0) sinks.push_back(openAs("p" + std::to_string(i)));
  }
  for (int step = 0; step < 5; ++step) {
    later(5);
    api::pushAfterTick(s());
    for (int i = 1; i < 20; i += 2) poll("tok-p" + std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(online("p" + std::to_string(i))) << i;

  addPlayer("late", false);
  s().db.Players.at("late").LastSeen = 0;
  std::string refused;
  open(R"({"token":"tok-late"})", &refused);
  EXPECT_EQ(refused, "Servidor lotado");

  // p0 drops out of the window; "late" takes the place; p0's stream is refused at the
  // next tick, as its next poll would be.
  s().db.Players.at("p0").LastSeen = clockNow.sec() - 21;
  auto late = openAs("late");
  EXPECT_FALSE(late->ended);
  api::pushAfterTick(s());
  EXPECT_TRUE(sinks[0]->ended);
  EXPECT_EQ(sinks[0]->reason, "Servidor lotado");
}

}  // namespace
}  // namespace vrd::test
