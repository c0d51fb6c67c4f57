// The state stream of the real server, with a real WebSocket client: what it pushes is
// what a poll answers at the same instant; a client of deltas over permessage-deflate,
// acting over its stream, through a binary upgrade; every way it ends, with its close
// code; the player cap with streams and polls mixed; and a stop that closes streams and
// saves.
#include <gtest/gtest.h>

#include <thread>

#include "api/delta.hpp"
#include "live_server.hpp"
#include "net/http_client.hpp"
#include "net/ws_client.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

class Stream : public Server {
 protected:
  std::string poll(const std::string& token) {
    auto rs = fetch(port, "GET", "/api/state", {{"Authorization", "Bearer " + token}});
    return rs ? rs->body() : "";
  }
  int act(const std::string& token, const std::string& body) {
    auto rs = fetch(port, "POST", "/api/action", {{"Authorization", "Bearer " + token}}, body);
    return rs ? rs->result_int() : 0;
  }
  // A stream that got its first snapshot; the snapshot goes to first.
  std::unique_ptr<WsClient> stream(const std::string& token, std::string* first = nullptr) {
    auto ws = std::make_unique<WsClient>();
    EXPECT_TRUE(ws->open(port)) << ws->status;
    EXPECT_TRUE(ws->sendToken(token));
    auto snapshot = ws->next();
    EXPECT_TRUE(snapshot) << token;
    if (first && snapshot) *first = *snapshot;
    return ws;
  }
  // The next snapshot that holds text; nothing when none came within the limit.
  std::optional<std::string> until(WsClient& ws, const std::string& text) {
    const auto end = Clock::now() + 3s;
    while (Clock::now() < end)
      if (auto s = ws.next(); !s || s->find(text) != std::string::npos) return s;
    return std::nullopt;
  }
};

// Everyone stands at the spawn point, out of every creature's reach, so that the world
// holds still between a push and the poll that checks it.
TEST_F(Stream, EachPushIsWhatAPollAnswersAndActionsShowAtOnce) {
  auto server = startReady();
  const std::string ana = loginToken(port, "ana"), bia = loginToken(port, "bia");
  ASSERT_FALSE(ana.empty());
  ASSERT_FALSE(bia.empty());
  std::string first;
  auto ws = stream(ana, &first);
  EXPECT_EQ(first, poll(ana));
  EXPECT_TRUE(first.ends_with("}\n"));

  ASSERT_EQ(act(bia, R"({"action":"move","x":127.5,"z":125,"yaw":1})"), 200);
  auto moved = until(*ws, R"("x":127.5)");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, poll(ana));

  // Her own action: the snapshot comes before the action's reply has been read.
  Conn c(port);
  ASSERT_TRUE(
      c.send(request("POST", "/api/action", {{"Authorization", "Bearer " + ana}}, R"({"action":"pvp","value":true})")));
  auto own = ws->next(1s);
  ASSERT_TRUE(own);
  EXPECT_NE(own->find(R"("pvp":true)"), std::string::npos);
  ASSERT_TRUE(c.read());
  EXPECT_EQ(*own, poll(ana));
  // Nothing changes any more: nothing is pushed.
  EXPECT_FALSE(ws->next(400ms));
}

// A client of deltas, compressed: its copy rebuilt from them, and a poll, agree once the
// pushes are in, while others walk, join and leave and it walks itself over the
// stream; its actions' replies carry the HTTP reply's texts. A binary upgrade closes the
// stream; the one opened on the new process starts whole again.
class DeltaClient {
 public:
  explicit DeltaClient(unsigned short port) {
    ws.deflate = true;
    ok = ws.open(port);
  }
  bool openAs(const std::string& token) {
    return ok && ws.send(R"({"token":")" + token + R"(","delta":true})") && read(3s);
  }
  // Reads one message: a snapshot (whole, or a delta applied), or a reply kept for its
  // call. False when none came, or a delta did not fit.
  bool read(std::chrono::milliseconds limit) {
    auto m = ws.next(limit);
    if (!m) return false;
    if (m->starts_with(R"({"call":)")) {
      replies.push_back(*m);
      return true;
    }
    const auto seqAt = m->rfind(R"(,"seq":)");
    if (seqAt == std::string::npos) return false;
    const uint64_t n = std::stoull(m->substr(seqAt + 7));
    if (m->starts_with(R"({"full":)")) {
      copy = m->substr(8, seqAt - 8) + "\n";
      ++wholes;
    } else if (m->starts_with(R"({"delta":)") && n == seq + 1) {
      std::string next;
      if (!api::applyDelta(copy, m->substr(9, seqAt - 9), next)) return false;
      copy = next + "\n";
    } else {
      return false;
    }
    seq = n;
    return true;
  }
  // The reply to call, read along with the snapshots before it.
  std::string reply(int call) {
    const std::string head = R"({"call":)" + std::to_string(call) + ",";
    for (int i = 0; i < 200; ++i) {
      for (const std::string& r : replies)
        if (r.starts_with(head)) return r;
      if (!read(3s)) break;
    }
    return "";
  }

  WsClient ws;
  bool ok = false;
  std::string copy;
  uint64_t seq = 0;
  int wholes = 0;
  std::vector<std::string> replies;
};

TEST_F(Stream, ADeltaClientRebuildsWhatAPollAnswersThroughAnUpgrade) {
  adoptOrphans();
  auto server = startReady();
  const std::string ana = loginToken(port, "ana"), bia = loginToken(port, "bia");
  ASSERT_FALSE(ana.empty());
  auto client = std::make_unique<DeltaClient>(port);
  ASSERT_TRUE(client->openAs(ana));
  EXPECT_EQ(client->copy, poll(ana));
  // The pushes are in when the copy matches a poll; the world holds still in between.
  auto settled = [&](DeltaClient& c) {
    for (int i = 0; i < 100; ++i) {
      if (c.copy == poll(ana)) return true;
      if (!c.read(3s)) return false;  // a push is due whenever the two differ
    }
    return false;
  };
  std::string cid;
  int call = 0;
  for (int step = 0; step < 40; ++step) {
    if (step == 10) cid = loginToken(port, "cid");
    if (step == 25) {
      ASSERT_EQ(act(cid, R"({"action":"logout"})"), 200);
    }
    ASSERT_EQ(act(bia, R"({"action":"move","x":)" + std::to_string(125 + 0.5 * (step % 4)) + R"(,"z":126,"yaw":1})"),
              200);
    const std::string move =
        R"({"action":"move","x":)" + std::to_string(124 - 0.25 * (step % 3)) + R"(,"z":125,"yaw":2)";
    ASSERT_TRUE(client->ws.send(move + R"(,"call":)" + std::to_string(++call) + "}"));
    EXPECT_EQ(client->reply(call), R"({"call":)" + std::to_string(call) + R"(,"ok":true})") << step;
    ASSERT_TRUE(settled(*client)) << step << "\n" << client->copy << "\n" << poll(ana);
  }
  // Refusals over the stream carry the HTTP reply's text; an action that succeeds shows
  // in the stream before its reply.
  for (const std::string body :
       {R"({"action":"equip","id":"nope")", R"({"action":"Move")", R"({"action":"pvp","value":true)"}) {
    auto http = fetch(port, "POST", "/api/action", {{"Authorization", "Bearer " + bia}}, body + "}");
    ASSERT_TRUE(http);
    ASSERT_TRUE(client->ws.send(body + R"(,"call":)" + std::to_string(++call) + "}"));
    const std::string reply = client->reply(call);
    if (http->result_int() == 200) {
      EXPECT_EQ(reply, R"({"call":)" + std::to_string(call) + R"(,"ok":true})");
      EXPECT_NE(client->copy.find(R"("pvp":true)"), std::string::npos);
    } else {
      const std::string text = http->body().substr(1, http->body().size() - 3);  // "error":"…"
      EXPECT_EQ(reply, R"({"call":)" + std::to_string(call) + "," + text + R"(,"status":400})") << body;
    }
  }
  EXPECT_EQ(client->wholes, 1);

  // The upgrade: the stream ends with "going away"; a new one on the new process is whole.
  ASSERT_TRUE(server->signal(SIGUSR2));
  auto next = handedTo([this] { return log(); });
  ASSERT_TRUE(next) << log();
  EXPECT_EQ(client->ws.closeCode(10s), 1001);
  client = std::make_unique<DeltaClient>(port);
  ASSERT_TRUE(client->openAs(ana));
  EXPECT_EQ(client->wholes, 1);
  ASSERT_TRUE(settled(*client));
  ASSERT_EQ(act(bia, R"({"action":"move","x":126,"z":127,"yaw":0})"), 200);
  ASSERT_TRUE(client->ws.send(R"({"action":"move","x":124.5,"z":125,"yaw":1,"call":1})"));
  EXPECT_EQ(client->reply(1), R"({"call":1,"ok":true})");
  ASSERT_TRUE(settled(*client));
  EXPECT_EQ(server->wait(10s), 0) << log();
  ASSERT_TRUE(next->signal(SIGTERM));
  EXPECT_EQ(next->wait(10s), 0) << log();
}

TEST_F(Stream, EveryWayAStreamEndsHasItsCode) {
  auto server = startReady({{"VRD_ORIGIN", "https://play.example"}});
  // Silent from the start: closed after five seconds, checked last.
  WsClient silent;
  ASSERT_TRUE(silent.open(port));
  const auto silentSince = Clock::now();

  const std::string ana = loginToken(port, "ana"), bia = loginToken(port, "bia"), cid = loginToken(port, "cid");
  ASSERT_FALSE(cid.empty());

  // Refused before or at the first message.
  auto plain = fetch(port, "GET", "/api/stream");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->result_int(), 426);
  for (const std::string origin : {"https://evil.example", "null", "http://127.0.0.1:1"}) {
    WsClient foreign;
    EXPECT_FALSE(foreign.open(port, origin)) << origin;
    EXPECT_EQ(foreign.status, 403) << origin;
  }
  for (const std::string& origin :
       std::vector<std::string>{"https://play.example", "http://127.0.0.1:" + std::to_string(port)}) {
    WsClient own;
    EXPECT_TRUE(own.open(port, origin)) << origin;
  }
  struct Refusal {
    std::string message;
    std::string reason;
  } refusals[] = {
      {R"({"token":"nope"})", "Sessão expirada"},
      {R"({"token":""})", "Sessão expirada"},
      {"not json", "Sessão expirada"},
  };
  for (const auto& r : refusals) {
    WsClient ws;
    ASSERT_TRUE(ws.open(port));
    ASSERT_TRUE(ws.send(r.message));
    EXPECT_EQ(ws.closeCode(), 1008) << r.message;
    EXPECT_EQ(ws.closeReason(), r.reason) << r.message;
  }
  {
    WsClient big;
    ASSERT_TRUE(big.open(port));
    ASSERT_TRUE(big.send(R"({"token":")" + std::string(1100, 'x') + "\"}"));
    EXPECT_EQ(big.closeCode(), 1009);
  }

  // Ended while open.
  auto ana1 = stream(ana);
  auto ana2 = stream(ana);
  EXPECT_EQ(ana1->closeCode(), 1000);  // a newer stream of the session
  auto biaStream = stream(bia);
  auto cidStream = stream(cid);
  {
    // Once the stream is open, a message may be as long as an action's body, no longer.
    auto large = std::string(65537, 'y');
    auto anaBig = stream(loginToken(port, "dan"));
    ASSERT_TRUE(anaBig->send(large));
    EXPECT_EQ(anaBig->closeCode(), 1009);
  }
  const std::string ana3 = loginToken(port, "ana");  // a second login ends the first session
  EXPECT_EQ(ana2->closeCode(), 1008);
  EXPECT_EQ(ana2->closeReason(), "Sessão expirada");

  const std::string adminKey = readFile(data + "/admin.key");
  auto banned =
      fetch(kAdminPort, "POST", "/api/admin", {{"X-Admin-Key", adminKey}}, R"({"action":"ban1","target":"bia"})");
  ASSERT_TRUE(banned && banned->result_int() == 200);
  EXPECT_EQ(biaStream->closeCode(), 1008);
  EXPECT_EQ(biaStream->closeReason(), "Acesso bloqueado");
  {
    WsClient again;
    ASSERT_TRUE(again.open(port));
    ASSERT_TRUE(again.sendToken(bia));
    EXPECT_EQ(again.closeCode(), 1008);
    EXPECT_EQ(again.closeReason(), "Acesso bloqueado");
  }

  ASSERT_EQ(act(cid, R"({"action":"logout"})"), 200);
  EXPECT_EQ(cidStream->closeCode(), 1000);
  EXPECT_EQ(cidStream->closeReason(), "logout");

  EXPECT_EQ(silent.closeCode(6s), 1008);
  EXPECT_EQ(silent.closeReason(), "Sessão expirada");
  EXPECT_GE(Clock::now() - silentSince, 4900ms);
}

// Twenty players online, ten of them streaming and ten polling: a twenty-first is
// refused; a streaming player who logs out makes room, and then finds the server full
// when she opens a stream again.
TEST_F(Stream, ThePlayerCapCountsStreamsAndPollsAlike) {
  auto server = startReady();
  std::vector<std::string> tokens;
  std::vector<std::unique_ptr<WsClient>> streams;
  for (int i = 0; i < 20; ++i) {
    tokens.push_back(loginToken(port, "player" + std::to_string(i)));
    ASSERT_FALSE(tokens.back().empty()) << i;
    if (i % 2 == 0) streams.push_back(stream(tokens.back()));
  }
  for (int i = 1; i < 20; i += 2) EXPECT_FALSE(poll(tokens[i]).empty());
  auto full = fetch(port, "POST", "/api/login", {},
                    R"({"name":"late","password":"password1","code":")" + std::string(kInvite) + "\"}");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->result_int(), 409) << full->body();

  ASSERT_EQ(act(tokens[0], R"({"action":"logout"})"), 200);
  EXPECT_EQ(streams[0]->closeCode(), 1000);
  EXPECT_FALSE(loginToken(port, "late").empty());

  WsClient back;
  ASSERT_TRUE(back.open(port));
  ASSERT_TRUE(back.sendToken(tokens[0]));
  EXPECT_EQ(back.closeCode(), 1008);
  EXPECT_EQ(back.closeReason(), "Servidor lotado");
  // The others' streams go on.
  EXPECT_EQ(streams[1]->closeCode(300ms), -1);
}

TEST_F(Stream, AStopClosesStreamsFirstAndStillSaves) {
  auto server = startReady();
  const std::string ana = loginToken(port, "ana");
  auto ws = stream(ana);
  ASSERT_EQ(act(ana, R"({"action":"move","x":126.5,"z":125,"yaw":0})"), 200);  // never saved on its own
  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(ws->closeCode(5s), 1001);
  EXPECT_EQ(server->wait(10s), 0) << log();
  DB onDisk;
  EXPECT_EQ(readWorld(readFile(data + "/world.json"), onDisk), "");
  EXPECT_DOUBLE_EQ(onDisk.Players.at("ana").X, 126.5);
  EXPECT_NE(log().find(" Servidor parado\n"), std::string::npos) << log();
}

}  // namespace
}  // namespace vrd::test
