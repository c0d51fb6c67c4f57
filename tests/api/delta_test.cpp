// The stream's deltas: the encoding on hand-made snapshots (what each kind of change is
// written as, and that every delta applied to its base gives the next snapshot byte for
// byte), changes that do not fit their base, a long game whose every push is
// reconstructed from deltas and compared with a poll at the same instant, and actions
// sent over a stream against the same actions over HTTP.
#include "api/delta.hpp"

#include <memory>
#include <string>
#include <vector>

#include "api/action.hpp"
#include "api/push.hpp"
#include "farming/tick.hpp"
#include "fixture.hpp"
#include "rules/knockout.hpp"
#include "scripted_random.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

// The changes of a delta message, as the client reads them.
std::string changesOf(const std::string& message) {
  const size_t start = std::string("{\"delta\":").size();
  const size_t end = message.rfind(",\"seq\":");
  if (!message.starts_with("{\"delta\":") || end == std::string::npos || end < start) return {};
  return message.substr(start, end - start);
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST(DeltaEncoding, EachKindOfChangeAndItsReconstruction) {
  const std::string base = R"({"areas":[1,2],"config":{"a":1},"effective_level":1,)"
                           R"("enemies":[{"id":"mob-1","x":1,"z":2},{"id":"mob-2","x":3,"z":4}],)"
                           R"("others":[{"name":"bia","x":1,"yaw":0},{"name":"cid","x":2,"yaw":0}],)"
                           R"("player":{"hp":100,"name":"ana","x":125},"protocol":1,"teams":{},)"
                           R"("trades":[{"a":"ana","id":"t1","rev":1},{"a":"bia","id":"t2","rev":5}]})";
  auto with = [&](std::string_view from, std::string_view to) {
    std::string out = base;
    const size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) out.replace(at, from.size(), to);
    return out;
  };
  struct Case {
    std::string next;
    std::string changes;  // empty: no delta (nothing changed, or a whole snapshot)
    api::DeltaOutcome outcome = api::DeltaOutcome::Written;
  } cases[] = {
      {base, "", api::DeltaOutcome::Same},
      // A creature moved; another left the view and one came into it.
      {with(R"("x":3,"z":4)", R"("x":3.5,"z":4)"), R"({"enemies":{"set":{"mob-2":{"x":3.5}}}})"},
      {with(R"(,{"id":"mob-2","x":3,"z":4})", ""), R"({"enemies":{"order":["mob-1"]}})"},
      {with(R"({"id":"mob-1","x":1,"z":2})", R"({"id":"mob-1","x":1,"z":2},{"id":"mob-9","x":0,"z":0})"),
       R"({"enemies":{"add":{"mob-9":{"id":"mob-9","x":0,"z":0}},"order":["mob-1","mob-9","mob-2"]}})"},
      // Two others walked and turned; the list's order changed.
      {with(R"({"name":"bia","x":1,"yaw":0},{"name":"cid","x":2,"yaw":0})",
            R"({"name":"bia","x":1.5,"yaw":0},{"name":"cid","x":2,"yaw":1})"),
       R"({"others":{"set":{"bia":{"x":1.5},"cid":{"yaw":1}}}})"},
      {with(R"({"name":"bia","x":1,"yaw":0},{"name":"cid","x":2,"yaw":0})",
            R"({"name":"cid","x":2,"yaw":0},{"name":"bia","x":1,"yaw":0})"),
       R"({"others":{"order":["cid","bia"]}})"},
      // An entry whose keys changed is sent whole (a trade's offered soul appears).
      {with(R"({"a":"ana","id":"t1","rev":1})", R"({"a":"ana","detail_a":{"id":"s"},"id":"t1","rev":2})"),
       R"({"trades":{"add":{"t1":{"a":"ana","detail_a":{"id":"s"},"id":"t1","rev":2}}}})"},
      // The own view: changed values in place; a new key sends it whole.
      {with(R"("hp":100,"name":"ana","x":125)", R"("hp":90,"name":"ana","x":126)"),
       R"({"player":{"set":{"hp":90,"x":126}}})"},
      {with(R"("hp":100,"name":"ana","x":125})", R"("hp":100,"name":"ana","test_soul":{},"x":125})"),
       R"({"player":{"all":{"hp":100,"name":"ana","test_soul":{},"x":125}}})"},
      // Teams: a team made; plain values.
      {with(R"("teams":{})", R"("teams":{"t":{"ID":"t"}})"), R"({"teams":{"all":{"t":{"ID":"t"}}}})"},
      {with(R"("effective_level":1)", R"("effective_level":30)"), R"({"effective_level":30})"},
      {with(R"("config":{"a":1})", R"("config":{"a":2})"), R"({"config":{"a":2}})"},
      // Most of a list replaced: the list itself is shorter than its changes.
      {with(R"([{"a":"ana","id":"t1","rev":1},{"a":"bia","id":"t2","rev":5}])", "[]"), R"({"trades":{"all":[]}})"},
      // A list whose entries have no id, or two of one id, is sent whole.
      {with(R"({"id":"mob-2","x":3,"z":4})", R"({"x":3,"z":4})"),
       R"({"enemies":{"all":[{"id":"mob-1","x":1,"z":2},{"x":3,"z":4}]}})"},
      {with(R"("id":"mob-2")", R"("id":"mob-1")"),
       R"({"enemies":{"all":[{"id":"mob-1","x":1,"z":2},{"id":"mob-1","x":3,"z":4}]}})"},
      // Other top-level keys: no delta at all, the whole snapshot.
      {with(R"(,"protocol":1)", ""), "", api::DeltaOutcome::Unfit},
      {"not json", "", api::DeltaOutcome::Unfit},
  };
  for (const Case& c : cases) {
    std::string message;
    EXPECT_EQ(api::writeDelta(message, base + "\n", c.next + "\n", 7), c.outcome) << c.next;
    if (c.outcome != api::DeltaOutcome::Written) continue;
    EXPECT_EQ(changesOf(message), c.changes) << c.next;
    EXPECT_TRUE(message.ends_with(",\"seq\":7}")) << message;
    std::string rebuilt;
    ASSERT_TRUE(api::applyDelta(base, changesOf(message), rebuilt)) << message;
    EXPECT_EQ(rebuilt, c.next);
  }
  std::string full;
  api::writeFull(full, base + "\n", 1);
  EXPECT_EQ(full, R"({"full":)" + base + R"(,"seq":1})");
}

TEST(DeltaEncoding, ChangesThatDoNotFitTheirBaseAreRefused) {
  const std::string base = R"({"enemies":[{"id":"mob-1","x":1}],"player":{"x":1},"protocol":1})";
  const char* cases[] = {
      R"({"nope":1})",                                   // a key the snapshot has not
      R"({"enemies":{"set":{"mob-7":{"x":2}}}})",        // an entry it has not
      R"({"enemies":{"set":{"mob-1":{"y":2}}}})",        // a key the entry has not
      R"({"enemies":{"order":["mob-1","mob-2"]}})",      // an id named nowhere
      R"({"enemies":{"what":1}})",                       // no such part
      R"({"enemies":{"all":[],"add":{}}})",              // whole and parts at once
      R"({"player":{"set":{"y":1}}})",                   // a key the view has not
      R"({"player":{"set":{"x":1},"all":{}}})",          // two parts
      R"({"player":[1]})",                               // not a change at all
      R"({"enemies":{"add":{"mob-2":{"id":"mob-2"}}})",  // cut short
      R"({"enemies":{"add":{"mob-2)",                    // inside a text
      R"({"player":{"set":{"x":1,}}})",                  // a stray comma
      "",
      "[]",
      R"({"enemies":{"set":{"mob-1":{"x":"\"}}}})",  // a text without its end
  };
  for (const char* c : cases) {
    std::string out = "untouched";
    EXPECT_FALSE(api::applyDelta(base, c, out)) << c;
    EXPECT_EQ(out, "untouched") << c;
  }
}

class Sink final : public api::StreamSink {
 public:
  void send(std::string snapshot) override { sent.push_back(std::move(snapshot)); }
  void end(api::StreamEnd, std::string) override { ended = true; }
  std::vector<std::string> sent;
  bool ended = false;
};

// The stream's writer and its client in one: each snapshot pushed becomes the message
// the writer would send, and the client's copy is rebuilt from it.
struct Client {
  api::DeltaWriter writer;
  std::string copy;  // what the client rebuilt
  uint64_t seq = 0;
  int deltas = 0, wholes = 0;
  size_t bytes = 0, snapshotBytes = 0;

  void take(const std::string& snapshot) {
    std::string message;
    const api::DeltaOutcome made = writer.write(snapshot, seq + 1, message);
    if (made == api::DeltaOutcome::Same) return;
    ++seq;
    snapshotBytes += snapshot.size();
    if (made == api::DeltaOutcome::Unfit) {
      EXPECT_EQ(message, R"({"full":)" + trimmed(snapshot) + R"(,"seq":)" + std::to_string(seq) + "}");
      copy = trimmed(snapshot);
      ++wholes;
    } else {
      std::string next;
      ASSERT_TRUE(api::applyDelta(copy, changesOf(message), next)) << message;
      copy = next;
      ++deltas;
    }
    bytes += message.size();
  }
};

class StreamDeltas : public ApiTest {
 protected:
  std::string poll(const std::string& token) {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer " + token;
    return api::state(s(), rq).body;
  }
  int act(const std::string& token, const std::string& body) { return api::action(s(), post(body, token)).status; }
  void tick(double dt = 0.125) {
    clockNow = clockNow.plusMs(static_cast<int64_t>(dt * 1000));
    {
      MutexLock lock(s().mu);
      tickFarming(s().farm, s().db, clockNow, dt);
    }
    api::pushAfterTick(s());
  }
};

// Creatures coming into and out of view, players joining, walking and leaving, a team, a
// knock-out by creatures and the rise after it, a trade from its start to its end:
// after every step, ana's copy rebuilt from deltas is the poll's reply at that instant.
TEST_F(StreamDeltas, ALongGameRebuiltFromDeltasIsEveryPoll) {
  server->rnd = std::make_unique<ScriptedRandom>(std::initializer_list<uint64_t>{0, 0, 0, 0, 0, 0, 0, 0});
  Player& ana = addPlayer("ana");
  Player& bia = addPlayer("bia");
  auto sink = std::make_shared<Sink>();
  ASSERT_EQ(api::openStream(s(), R"({"token":"tok-ana","delta":true})", sink), "");
  EXPECT_TRUE(sink->deltas);
  Client client;
  size_t seen = 0;
  int creaturesInView = 0, noneInView = 0;
  auto check = [&](const std::string& step) {
    for (; seen < sink->sent.size(); ++seen) client.take(sink->sent[seen]);
    ASSERT_FALSE(sink->ended) << step;
    EXPECT_EQ(client.copy, trimmed(poll("tok-ana"))) << step;
    ++(client.copy.find(R"("enemies":[])") == std::string::npos ? creaturesInView : noneInView);
  };
  check("opened");

  // Walk to a corner and back, bia alongside, with a stay in the arena (where no
  // creature is, nor bia); the creatures act meanwhile.
  for (int i = 0; i < 120; ++i) {
    const double x = 125 + (i < 60 ? i : 120 - i) * 2.0;
    {
      MutexLock lock(s().mu);
      ana.X = ana.Z = x;
      ana.Arena = i >= 40 && i < 60;  // none of the creatures there, nor bia
      bia.X = x + 2;
      bia.Z = x - (i % 7);
      ana.LastMove = bia.LastMove = 0;
    }
    tick();
    check("walk " + std::to_string(i));
  }
  // cid joins, makes a team that bia joins; cid goes away and comes back.
  addPlayer("cid");
  tick();
  check("cid joined");
  ASSERT_EQ(act("tok-cid", R"({"action":"team_create"})"), 200);
  tick();
  check("team");
  {
    MutexLock lock(s().mu);
    s().db.Players.at("cid").LastSeen = clockNow.sec() - 21;
  }
  tick();
  check("cid left");
  poll("tok-cid");
  tick();
  check("cid back");

  // A knock-out: ana at 1 HP next to a creature, until a strike lands or time runs out.
  {
    MutexLock lock(s().mu);
    const FarmEnemy& mob = s().farm.front();
    ana.X = mob.X + 1;
    ana.Z = mob.Z;
    ana.HP = 1;
    ana.SpawnUntil = 0;
  }
  for (int i = 0; i < 400 && ana.Deaths == 0; ++i) {
    tick();
    check("near the creature");
  }
  // Knocked out or not, she stands at the spawn point now; then in the arena, downed.
  {
    MutexLock lock(s().mu);
    if (ana.Deaths == 0) knockOut(ana, clockNow.sec(), Striker::Creature);
    ana.Arena = true;
    ana.DownedUntil = clockNow.sec() + 2;
  }
  tick();
  check("downed");
  for (int i = 0; i < 24; ++i) tick();
  check("up again");
  {
    MutexLock lock(s().mu);
    ana.Arena = false;
  }
  tick();
  check("out of the arena");

  // A trade with bia: made, offered, accepted by both.
  {
    MutexLock lock(s().mu);
    ana.Souls.push_back(Soul{"spare-ana", "Vegeta", 3, "Phantom", 2});
    bia.Souls.push_back(Soul{"spare-bia", "Goku", 1, "Phantom", 4});
  }
  ASSERT_EQ(act("tok-ana", R"({"action":"trade_create","target":"bia"})"), 200);
  check("trade made");
  std::string trade;
  {
    MutexLock lock(s().mu);
    ASSERT_EQ(s().db.Trades.size(), 1u);
    trade = s().db.Trades.begin()->first;
  }
  ASSERT_EQ(act("tok-ana", R"({"action":"trade_offer","target":")" + trade + R"(","rev":1,"id":"spare-ana"})"), 200);
  check("ana offered");
  ASSERT_EQ(act("tok-bia", R"({"action":"trade_offer","target":")" + trade + R"(","rev":2,"id":"spare-bia"})"), 200);
  tick();
  check("bia offered");
  ASSERT_EQ(act("tok-ana", R"({"action":"trade_confirm","target":")" + trade + R"(","rev":3})"), 200);
  ASSERT_EQ(act("tok-bia", R"({"action":"trade_confirm","target":")" + trade + R"(","rev":3})"), 200);
  tick();
  check("traded");

  // bia logs out: gone from the others.
  ASSERT_EQ(act("tok-bia", R"({"action":"logout"})"), 200);
  tick();
  check("bia left");

  EXPECT_GT(creaturesInView, 10);
  EXPECT_GT(noneInView, 10);
  EXPECT_EQ(client.wholes, 1);
  EXPECT_GT(client.deltas, 100);
  // What the deltas saved, against the same snapshots whole.
  EXPECT_LT(client.bytes * 3, client.snapshotBytes);
}

// The same actions, one server over HTTP and its twin over a stream: the same world and
// the same texts after each, and the stream's next push shows the view the HTTP reply
// carried.
TEST_F(StreamDeltas, AnActionOverTheStreamIsTheSameActionAsOverHttp) {
  std::unique_ptr<api::Server> twin;
  ASSERT_TRUE(api::newServer((dir / "twin.json").string(), "invite-code-0123456789",
                             "admin-key-0123456789abcdef0123456789", "owner-code-0123456789", twin)
                  .ok());
  twin->clock = [this] { return clockNow; };
  server->rnd = std::make_unique<ScriptedRandom>(std::initializer_list<uint64_t>{3, 1, 4, 1, 5});
  twin->rnd = std::make_unique<ScriptedRandom>(std::initializer_list<uint64_t>{3, 1, 4, 1, 5});
  auto place = [&](api::Server& sv, const std::string& name) {
    MutexLock lock(sv.mu);
    Player& p = sv.db.Players[name];
    p.Name = name;
    p.Coins = 1000;
    p.HP = 100;
    p.Energy = 100;
    p.X = p.Z = 125;
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "soul-" + name;
    api::markSeen(sv, p, clockNow.sec());
    sv.sessions["tok-" + name] = api::LoginSession{name, clockNow.sec() + 86400};
  };
  for (api::Server* sv : {server.get(), twin.get()}) place(*sv, "ana"), place(*sv, "bia");
  auto sink = std::make_shared<Sink>();
  std::string authorization;
  ASSERT_EQ(api::openStream(*twin, R"({"token":"tok-ana","delta":true})", sink, &authorization), "");
  EXPECT_EQ(authorization, "tok-ana");

  const std::string bodies[] = {
      R"({"action":"move","x":126,"z":125,"yaw":1})",
      R"({"action":"move","x":180,"z":125,"yaw":1})",  // too far at once
      R"({"action":"pvp","value":true})",
      R"({"action":"mine"})",
      R"({"action":"charge"})",
      R"({"action":"charge"})",  // its cooldown
      R"({"action":"train"})",
      R"({"action":"rest"})",
      R"({"action":"equip","id":"nope"})",
      R"({"action":"Move"})",
      R"({"action":""})",
      R"({})",
      R"(not json)",
      R"({"action":"hit","target":"bia"})",
      R"({"action":"hit","target":"bia"})",  // the attack pause
      R"({"action":"hit","id":"mob-1"})",
      R"({"action":"team_create"})",
      R"({"action":"trade_create","target":"bia"})",
      R"({"action":"cube"})",
      R"({"action":"logout"})",
  };
  int64_t call = 0;
  for (const std::string& request : bodies) {
    clockNow = clockNow.plusMs(300);
    const api::Response overHttp = api::action(s(), post(request, "tok-ana"));
    std::string message = request;
    if (message.starts_with("{")) message = R"({"call":)" + std::to_string(++call) + "," + message.substr(1);
    if (message == R"({"call":)" + std::to_string(call) + ",}") message = R"({"call":)" + std::to_string(call) + "}";
    const size_t pushes = sink->sent.size();
    const std::string reply = api::streamAction(*twin, authorization, message);

    const int64_t expectCall = request.starts_with("{") ? call : 0;
    std::string expected = R"({"call":)" + std::to_string(expectCall);
    if (overHttp.status == 200) {
      expected += R"(,"ok":true})";
    } else {
      expected += R"(,"error":)" + boost::json::serialize(boost::json::value(errorText(overHttp))) + R"(,"status":)" +
                  std::to_string(overHttp.status) + "}";
    }
    EXPECT_EQ(reply, expected) << request;
    {
      MutexLock a(s().mu);
      MutexLock b(twin->mu);
      EXPECT_EQ(serializeWorld(s().db), serializeWorld(twin->db)) << request;
    }
    // Every action but a move shows its outcome on the stream before its reply; the
    // view there is the one the HTTP reply carried.
    if (overHttp.status == 200 && request.find("\"move\"") == std::string::npos &&
        request.find("logout") == std::string::npos) {
      ASSERT_EQ(sink->sent.size(), pushes + 1) << request;
      const auto pushed = boost::json::parse(sink->sent.back()).as_object();
      EXPECT_EQ(pushed.at("player"), body(overHttp).at("player")) << request;
    }
  }
  EXPECT_TRUE(sink->ended);  // the logout ended the stream
}

// A later message that asks for the whole snapshot again, and one that only looks so.
TEST(DeltaEncoding, OnlyAMessageWithoutAnActionAsksForTheWholeSnapshot) {
  EXPECT_TRUE(api::asksResync(R"({"resync":true})"));
  EXPECT_TRUE(api::asksResync(R"({"RESYNC":true,"call":3})"));
  EXPECT_FALSE(api::asksResync(R"({"resync":false})"));
  EXPECT_FALSE(api::asksResync(R"({"resync":1})"));
  EXPECT_FALSE(api::asksResync(R"({"resync":true,"action":"move"})"));
  EXPECT_FALSE(api::asksResync(R"({"action":"resync"})"));
  EXPECT_FALSE(api::asksResync("resync"));
}

}  // namespace
}  // namespace vrd::test
