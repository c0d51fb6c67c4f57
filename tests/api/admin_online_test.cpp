// GET /api/admin/online: who is online by the 20-second rule, seen by polls or kept by an
// open stream, as they come and go; the clock is the test's.
#include <memory>
#include <string>
#include <vector>

#include "api/push.hpp"
#include "fixture.hpp"

namespace vrd::test {
namespace {

class Sink final : public api::StreamSink {
 public:
  void send(std::string) override {}
  void end(api::StreamEnd, std::string) override {}
};

class Online : public ApiTest {
 protected:
  // The listing as "name via seconds-ago" lines, in its order.
  std::vector<std::string> listed() {
    api::Request rq;
    rq.method = "GET";
    rq.adminKey = s().admin;
    api::Response rs = api::adminOnline(s(), rq);
    EXPECT_EQ(rs.status, 200) << rs.body;
    std::vector<std::string> out;
    const boost::json::object reply = body(rs);
    for (const auto& v : reply.at("online").as_array()) {
      const auto& o = v.as_object();
      EXPECT_EQ(o.size(), 3u);
      out.push_back(std::string(o.at("name").as_string()) + " " + std::string(o.at("via").as_string()) + " " +
                    std::to_string(clockNow.sec() - o.at("last_seen").as_int64()));
    }
    return out;
  }
  void poll(const std::string& name) {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer tok-" + name;
    ASSERT_EQ(api::state(s(), rq).status, 200) << name;
  }
  std::shared_ptr<Sink> stream(const std::string& name) {
    auto sink = std::make_shared<Sink>();
    EXPECT_EQ(api::openStream(s(), R"({"token":"tok-)" + name + "\"}", sink), "") << name;
    return sink;
  }
  void later(int seconds) { clockNow = Time::ofSec(clockNow.sec() + seconds); }
};

TEST_F(Online, PollsAndStreamsComingAndGoingByTheTwentySecondRule) {
  for (const char* name : {"ana", "bia", "caio", "duda"}) addPlayer(name, false);
  EXPECT_EQ(listed(), std::vector<std::string>{});

  poll("caio");
  auto bia = stream("bia");
  poll("ana");
  using V = std::vector<std::string>;
  EXPECT_EQ(listed(), (V{"ana poll 0", "bia stream 0", "caio poll 0"}));  // by name

  // Nineteen seconds on, the polls are still online; the stream, looked at by a tick, is
  // seen again now.
  later(19);
  api::pushAfterTick(s());
  EXPECT_EQ(listed(), (V{"ana poll 19", "bia stream 0", "caio poll 19"}));
  // Twenty seconds after their last poll they are gone, the boundary second included.
  later(1);
  EXPECT_EQ(listed(), (V{"bia stream 1"}));
  poll("ana");
  EXPECT_EQ(listed(), (V{"ana poll 0", "bia stream 1"}));

  // The stream's connection goes: bia stays online for the rest of the window, by her
  // last sight, and no longer by a stream.
  bia->closed = true;
  EXPECT_EQ(listed(), (V{"ana poll 0", "bia poll 1"}));
  later(19);
  api::pushAfterTick(s());
  EXPECT_EQ(listed(), (V{"ana poll 19"}));

  // A stream whose session a new login replaced is no stream of the player's any more.
  auto duda = stream("duda");
  EXPECT_EQ(listed(), (V{"ana poll 19", "duda stream 0"}));
  s().sessions.erase("tok-duda");
  s().sessions["tok-duda2"] = api::LoginSession{"duda", clockNow.sec() + 86400};
  EXPECT_EQ(listed(), (V{"ana poll 19", "duda poll 0"}));

  // "logout" takes a player off at once.
  ASSERT_EQ(api::action(s(), post(R"({"action":"logout"})", "tok-ana")).status, 200);
  EXPECT_EQ(listed(), (V{"duda poll 0"}));
}

TEST_F(Online, TheKeyFirstThenGetOnly) {
  addPlayer("ana");
  struct Case {
    std::string method, key;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "", 403, "Chave inválida"},          {"GET", s().admin + " ", 403, "Chave inválida"},
      {"POST", "wrong", 403, "Chave inválida"},    {"POST", s().admin, 405, "GET obrigatório"},
      {"HEAD", s().admin, 405, "GET obrigatório"},
  };
  for (const Case& c : cases) {
    api::Request rq;
    rq.method = c.method;
    rq.adminKey = c.key;
    api::Response rs = api::adminOnline(s(), rq);
    EXPECT_EQ(rs.status, c.status) << c.method << " " << c.key;
    EXPECT_EQ(errorText(rs), c.error);
  }
  // The overview's keys stay as they are.
  api::Request rq;
  rq.method = "GET";
  rq.adminKey = s().admin;
  auto overview = body(api::adminAPI(s(), rq));
  std::vector<std::string> keys;
  for (const auto& kv : overview) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audit", "config", "players"}));
}

}  // namespace
}  // namespace vrd::test
