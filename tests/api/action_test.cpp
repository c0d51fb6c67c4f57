/*
 * Drives the action endpoint with JSON bodies and checks both the reply and the world left behind.
 * Each test adds players, often sets their fields directly through the returned reference, sends
 * actions as ana and then reads the same record again. Together they pin down what surrounds the
 * single rules: session and body checks, the downed state, cancelled rests, saving, and the quick
 * path that must not block. Time comes from clockNow, so offsets such as "ten seconds ago" are
 * exact.
 */
#include "api/action.hpp"

#include <thread>

#include "fixture.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

class Action : public ApiTest {
 protected:
  // The default token is ana's, so a test must add that player before it acts without naming a
  // token.
  api::Response act(const std::string& body, const std::string& token = "tok-ana") {
    return api::action(s(), post(body, token));
  }
  // Returns the message so that the caller can compare it. A wrong status is reported with the
  // body but does not stop the test.
  std::string refusal(const std::string& body) {
    api::Response rs = act(body);
    EXPECT_EQ(rs.status, 400) << body;
    return errorText(rs);
  }
};

TEST_F(Action, OnlyTheThirtyOneNamesAreKnown) {
  addPlayer("ana");
  // Near misses of real names: other case, extra letters, a space for the underscore, and a bare
  // prefix. They show that names are matched exactly and whole.
  for (const char* name : {"Move", "MOVE", "movexx1", "", "team create", "trade"})
    EXPECT_EQ(refusal(std::string(R"({"action":")") + name + "\"}"), "Ação não suportada") << name;
  EXPECT_EQ(act(R"({"action":"charge"})").status, 200);
}

TEST_F(Action, ASuccessRepliesWithTheViewAndSavesExceptForMoves) {
  addPlayer("ana");
  api::Response rs = act(R"({"action":"move","x":130,"z":125,"yaw":1.5})");
  ASSERT_EQ(rs.status, 200) << rs.body;
  EXPECT_TRUE(rs.body.starts_with(R"({"ok":true,"player":{"active":"soul-ana",)"));
  EXPECT_FALSE(fs::exists(dir / "world.json"));  // a move is never written by itself
  ASSERT_EQ(act(R"({"action":"charge"})").status, 200);
  // The position from the earlier move reaches the disk with the save made for charge, so a move
  // is only delayed, not lost.
  EXPECT_NE(worldFile().find("\"x\": 130,"), std::string::npos);
}

TEST_F(Action, TheFrameCancelsRestsEvenForRefusedActions) {
  Player& me = addPlayer("ana");
  me.RestAt = clockNow.sec() - 10;
  // A reward fight in this very second makes train refuse, which shows that the rest is cancelled
  // before the rule has its say.
  me.LastRewardFight = clockNow.sec();
  EXPECT_EQ(refusal(R"({"action":"train"})"), "Treino em recarga");
  EXPECT_EQ(me.RestAt, 0);
  me.RestAt = clockNow.sec() - 10;
  EXPECT_EQ(refusal(R"({"action":"nonsense"})"), "Ação não suportada");
  EXPECT_EQ(me.RestAt, 0);
  me.RestAt = clockNow.sec() - 10;
  // Only 0.05 units from where the player stands, too little to count as walking away.
  ASSERT_EQ(act(R"({"action":"move","x":125.05,"z":125})").status, 200);
  EXPECT_NE(me.RestAt, 0);  // a small move keeps the rest
}

// What the frame does around each rule, name by name: a new action gets a row here.
TEST_F(Action, EachActionKeepsARestAndActsWhileDownedAsItsRowSays) {
  struct Case {
    const char* name;
    bool keepsRest, whileDowned;
  };
  // One row for each of the 31 actions. The first flag says that RestAt is still set afterwards,
  // the second that a downed player is not turned away.
  const Case cases[] = {
      {"move", true, false},           {"mine", false, false},        {"rest", true, true},
      {"claim_rest", true, false},     {"train", false, false},       {"charge", false, false},
      {"transform", false, false},     {"pvp", false, false},         {"arena", false, false},
      {"medic", false, false},         {"equip", false, false},       {"logout", true, true},
      {"fragment", false, false},      {"cube", false, false},        {"gem_cube", false, false},
      {"fusion", false, false},        {"trial", false, false},       {"hit", false, false},
      {"skill", false, false},         {"ultimate", false, false},    {"rescue", false, false},
      {"team_create", false, false},   {"team_invite", false, false}, {"team_request", false, false},
      {"team_accept", false, false},   {"team_join", false, false},   {"team_leave", false, false},
      {"trade_create", false, false},  {"trade_offer", false, false}, {"trade_cancel", false, false},
      {"trade_confirm", false, false},
  };
  Player& me = addPlayer("ana");
  for (const Case& c : cases) {
    // Standing still, so that a move is not a walk away from the rest.
    const std::string body = std::string(R"({"action":")") + c.name + R"(","x":125,"z":125})";
    me.X = me.Z = 125;
    me.DownedUntil = 0;
    // Set afresh for each row, since an earlier action may have cleared or restarted the rest.
    me.RestAt = clockNow.sec() - 10;
    // The reply is ignored: many rows are refused for reasons of their own, and only the effect on
    // RestAt matters here.
    act(body);
    EXPECT_EQ(me.RestAt != 0, c.keepsRest) << c.name;

    me.DownedUntil = clockNow.sec() + 5;
    api::Response rs = act(body);
    // Only this one message counts as being turned away for being downed. An action that gets past
    // that check and fails on its own rule still counts as allowed.
    EXPECT_EQ(rs.status == 400 && errorText(rs) == "Aguarde o resgate ou o respawn", !c.whileDowned) << c.name;
  }
}

TEST_F(Action, ADownedPlayerMayOnlyLogOutOrRest) {
  Player& me = addPlayer("ana");
  // The unknown name in the list below gets the same message as the real ones, so the downed check
  // comes before the name is looked up.
  me.DownedUntil = clockNow.sec() + 5;
  for (const char* body : {R"({"action":"move","x":125,"z":125})", R"({"action":"hit","target":"bob"})",
                           R"({"action":"equip","id":"soul-ana"})", R"({"action":"nope"})"})
    EXPECT_EQ(refusal(body), "Aguarde o resgate ou o respawn") << body;
  EXPECT_EQ(act(R"({"action":"logout"})").status, 200);
  me.LastSeen = clockNow.sec();
  EXPECT_EQ(act(R"({"action":"rest"})").status, 200);
  EXPECT_NE(me.RestAt, 0);
}

TEST_F(Action, ADownedPlayerWhoseTimeRanOutGetsUpFirst) {
  Player& me = addPlayer("ana");
  // Equal to the current second, the edge at which the downed time already counts as over.
  me.DownedUntil = clockNow.sec();
  // About 166 units from the move's destination, so the move can succeed only if the player is
  // first put back at the spawn point.
  me.X = 10;
  me.Z = 10;
  me.SavedForm = 2;
  // From the spawn point a 5-unit move is within the first move's reach.
  ASSERT_EQ(act(R"({"action":"move","x":130,"z":125})").status, 200);
  EXPECT_EQ(me.DownedUntil, 0);
  EXPECT_EQ(me.SavedForm, 0);
  EXPECT_EQ(me.SpawnUntil, clockNow.sec() + 15);
  EXPECT_EQ(me.X, 130);
}

TEST_F(Action, TargetsAreFoundByLowerCasedName) {
  Player& me = addPlayer("ana");
  addPlayer("bob");
  ASSERT_EQ(act(R"({"action":"team_create"})").status, 200);
  ASSERT_EQ(act(R"({"action":"team_invite","target":"BOB"})").status, 200);
  // The request said "BOB", but the stored invite carries the lower-case name.
  EXPECT_EQ(s().db.Teams.at(me.Team).Invites, (std::vector<std::string>{"bob"}));
  EXPECT_EQ(refusal(R"({"action":"team_invite","target":"nobody"})"), "Convite indisponível");
}

TEST_F(Action, AnIdSendsTheAttackToACreature) {
  Player& me = addPlayer("ana");
  addPlayer("bob");
  me.Z = 143;  // 4 from mob-13 at (125, 147)
  // Names both a creature and a player. The id wins, and bob's untouched HP below proves that the
  // target was ignored.
  ASSERT_EQ(act(R"({"action":"hit","id":"mob-13","target":"bob"})").status, 200);
  // Creature numbers start at 1 and the array at 0, so mob-13 is farm[12]. It goes from 66 to 47.
  EXPECT_EQ(s().farm[12].HP, 66 - 19);  // 12, +3 Phantom, +4 for rarity 2
  EXPECT_EQ(s().db.Players.at("bob").HP, 100);
  EXPECT_EQ(refusal(R"({"action":"hit","id":"mob-99"})"), "Criatura indisponível");
}

TEST_F(Action, AFailedSaveAnswers500AndKeepsTheChange) {
  Player& me = addPlayer("ana");
  // Makes the save fail after the cube rule has already run.
  disk.full = true;
  api::Response rs = act(R"({"action":"cube"})");
  EXPECT_EQ(rs.status, 500);
  EXPECT_EQ(errorText(rs), "Falha ao salvar");
  // The new soul and the coins spent stay in memory despite the 500 reply: a failed save does not
  // roll the action back.
  EXPECT_EQ(me.Souls.size(), 2u);
  EXPECT_EQ(me.Coins, 500);
}

TEST_F(Action, SessionsAndBodiesAreCheckedFirst) {
  addPlayer("ana");
  api::Response rs = act(R"({"action":"charge"})", "tok-nobody");
  EXPECT_EQ(rs.status, 401);
  EXPECT_EQ(errorText(rs), "Sessão expirada");
  api::Request get;
  get.method = "GET";
  // This request carries no token and still gets 405 rather than 401, so the method is checked
  // before the session.
  EXPECT_EQ(api::action(s(), get).status, 405);
  EXPECT_EQ(act(R"({"action":"charge","level":2.5})").status, 400);
}

}  // namespace
}  // namespace vrd::test

namespace vrd::test {
namespace {

// A quick handler returns true when it has filled in the reply and false when the request must go
// the normal way. It has to give up in two cases: the action would save, or the world's lock is
// taken.
TEST_F(Action, QuickAnswersNeverWaitAndNeverSave) {
  addPlayer("ana");
  api::Response rs;
  api::Request poll;
  poll.method = "GET";
  poll.authorization = "Bearer tok-ana";
  // As the network layer asks: the quick handler, where the endpoint has one.
  auto answerAtOnce = [&](const api::Handlers& h, const api::Request& rq, api::Response& out) {
    return h.quick && h.quick(s(), rq, out);
  };
  ASSERT_TRUE(answerAtOnce(api::kState, poll, rs));
  EXPECT_EQ(rs.status, 200);
  ASSERT_TRUE(answerAtOnce(api::kAction, post(R"({"action":"move","x":126,"z":125})", "tok-ana"), rs));
  EXPECT_EQ(s().db.Players.at("ana").X, 126);
  // Anything that saves goes the long way, and so does everything while the world is busy.
  EXPECT_FALSE(answerAtOnce(api::kAction, post(R"({"action":"charge"})", "tok-ana"), rs));
  EXPECT_FALSE(answerAtOnce(api::kLogin, post(R"({"name":"ana","password":"password1"})"), rs));
  std::lock_guard busy(s().mu);
  // A second thread asks, because this one already holds the lock and a std::mutex may not be
  // tried again by its owner. The join happens with the lock still held, so a handler that waited
  // for it would hang the test.
  std::thread([&] {
    api::Response other;
    EXPECT_FALSE(answerAtOnce(api::kState, poll, other));
    EXPECT_FALSE(answerAtOnce(api::kManifest, poll, other));
  }).join();
  // Neither the quick move nor the declined requests wrote the world file.
  EXPECT_FALSE(fs::exists(dir / "world.json"));
}

}  // namespace
}  // namespace vrd::test
