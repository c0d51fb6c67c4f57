// The state stream's network side: its clocks (first message, pings, silence) with short
// times over real sockets, and hostile frames over a replayed connection: unmasked,
// fragmented, control frames, lengths past any limit.
#include "net/stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "api/accounts.hpp"
#include "api/delta.hpp"
#include "api/push.hpp"
#include "api/server.hpp"
#include "http_client.hpp"
#include "net/replay.hpp"
#include "net/service.hpp"
#include "temp_dir.hpp"
#include "ws_client.hpp"

namespace vrd::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class StreamNet : public ::testing::Test {
 protected:
  void SetUp() override {
    Status st = api::newServer(tmp / "world.json", "invite-code", "admin-key", "owner-code", server);
    ASSERT_TRUE(st.ok()) << st.message();
    MutexLock lock(server->mu);
    Player& p = server->db.Players["ana"];
    p.Name = "ana";
    p.HP = 100;
    p.X = p.Z = 125;
    server->sessions["tok-ana"] = api::LoginSession{"ana", vrd::now().sec() + 3600};
  }

  void serve(const StreamTimes& times) {
    service = std::make_unique<Service>(*server);
    ASSERT_TRUE(service->listenPublic("127.0.0.1:0", PublicSite{tmp / "web", ""}, kPublicLimits, times).ok());
  }

  test::TempDir tmp;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<Service> service;
};

TEST_F(StreamNet, TheClocksCloseSilentStreamsAndKeepAnsweringOnes) {
  serve({200ms, 100ms, 400ms, 500ms});
  test::WsClient silent, answering, deaf;
  ASSERT_TRUE(silent.open(service->publicPort()));
  ASSERT_TRUE(answering.open(service->publicPort()));
  ASSERT_TRUE(answering.sendToken("tok-ana"));
  ASSERT_TRUE(answering.next());
  ASSERT_TRUE(deaf.open(service->publicPort()));
  ASSERT_TRUE(deaf.sendToken("Bearer tok-ana"));  // replaces the answering one's stream

  EXPECT_EQ(silent.closeCode(2s), 1008);
  EXPECT_EQ(silent.closeReason(), "Sessão expirada");
  EXPECT_EQ(answering.closeCode(2s), 1000);

  // Reading answers the pings: open well past the silence limit. Never reading does not.
  test::WsClient reader;
  ASSERT_TRUE(reader.open(service->publicPort()));
  ASSERT_TRUE(reader.sendToken("tok-ana"));
  EXPECT_EQ(reader.closeCode(1200ms), -1);
  test::Conn raw(service->publicPort());
  ASSERT_TRUE(raw.send(test::request("GET", "/api/stream",
                                     {{"Connection", "Upgrade"},
                                      {"Upgrade", "websocket"},
                                      {"Sec-WebSocket-Version", "13"},
                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})));
  const auto since = Clock::now();
  std::string got;
  EXPECT_TRUE(raw.closes(3s, &got));
  EXPECT_GE(Clock::now() - since, 350ms);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 101 ")) << got;
  EXPECT_EQ(got.find("Beast"), std::string::npos) << got;             // the reply names no library
  EXPECT_NE(got.find("\x03\xf0Sessão expirada"), std::string::npos);  // 1008 after the first-message limit
}

// A client of deltas that stops reading while thousands of snapshots are pushed gets, once
// it reads again, a few messages that coalesce them, never a queue of them all; the last
// one still rebuilds what a poll answers.
TEST_F(StreamNet, AReaderThatStallsGetsTheSnapshotsFoldedIntoFew) {
  serve({5s, 0ms, 30s, 500ms});
  test::WsClient ws;
  ASSERT_TRUE(ws.open(service->publicPort()));
  ASSERT_TRUE(ws.send(R"({"token":"tok-ana","delta":true})"));
  auto first = ws.next();
  ASSERT_TRUE(first && first->starts_with(R"({"full":)"));
  std::string copy = first->substr(8, first->rfind(R"(,"seq":)") - 8);
  uint64_t seq = 1;
  // Each push moves ana and gives her a text that compresses badly, so that the socket's
  // buffers fill long before the pushes end.
  // 100 of 400 KB: 40 MB, several times what loopback sockets buffer.
  constexpr int kPushes = 100;
  for (int i = 0; i < kPushes; ++i) {
    {
      MutexLock lock(server->mu);
      Player& ana = server->db.Players.at("ana");
      ana.X = 100 + (i % 50) * 0.37;
      ana.Team = std::to_string(i * 7919) + std::string(400000 + i % 7, static_cast<char>('a' + i % 26));
    }
    api::pushAfterTick(*server);
  }
  // Reads until the copy is what a poll answers now; nothing changes any more.
  api::Request rq;
  rq.method = "GET";
  rq.authorization = "Bearer tok-ana";
  std::string polled = api::state(*server, rq).body;
  polled.pop_back();
  int messages = 0;
  while (copy != polled) {
    auto m = ws.next(3s);
    ASSERT_TRUE(m) << messages;
    ++messages;
    const size_t at = m->rfind(R"(,"seq":)");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(std::stoull(m->substr(at + 7)), seq + 1);
    seq += 1;
    std::string next;
    ASSERT_TRUE(m->starts_with(R"({"delta":)"));
    ASSERT_TRUE(api::applyDelta(copy, m->substr(9, at - 9), next));
    copy = next;
  }
  EXPECT_LT(messages, kPushes * 3 / 5);
}

// A client frame: FIN and opcode, the mask bit and a masking key, the length in its
// three forms.
std::string frame(uint8_t op, std::string_view payload, bool fin = true, bool masked = true) {
  // The first byte joins FIN and opcode: 0x81 for a whole text message, 0x01 for the first part of
  // a fragmented one.
  std::string f(1, static_cast<char>((fin ? 0x80 : 0) | op));
  const uint8_t bit = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    f += static_cast<char>(bit | payload.size());
  } else {
    // From 126 bytes on, the marker 126 is followed by two length bytes, high one first: 1025
    // becomes 0x04 0x01. Payloads must stay below 65536 bytes.
    f += static_cast<char>(bit | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (masked) f.append(key, 4);
  // Byte i is XORed with key byte i mod 4, which the server undoes with the same key.
  for (size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

const std::string kUpgrade = test::request("GET", "/api/stream",
                                           {{"Connection", "keep-alive, Upgrade"},
                                            {"Upgrade", "websocket"},
                                            {"Sec-WebSocket-Version", "13"},
                                            {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});

// The bytes after the 101 reply.
std::string framesOf(const std::string& out) {
  // A reply without a complete header gives an empty string, in which no expected frame can be
  // found.
  size_t end = out.find("\r\n\r\n");
  return end == std::string::npos ? "" : out.substr(end + 4);
}

TEST_F(StreamNet, HostileFramesCostOnlyTheirOwnStream) {
  // The expected state comes from the same function that answers the poll, called with the mutex
  // it needs. The lock ends before the replays, which use the same server.
  std::string snapshot;
  {
    MutexLock lock(server->mu);
    api::Request rq;
    rq.authorization = "tok-ana";
    std::string error;
    api::Response rs;
    api::stateLocked(*server, rq, rs, error);
    snapshot = rs.body;
  }
  const std::string token = R"({"token":"tok-ana"})";
  // Whole close frames: FIN with opcode 8, length 2, then the code, 0x03f1 for 1009 (too big) and
  // 0x03ea for 1002 (protocol error).
  const std::string closeTooBig("\x88\x02\x03\xf1", 4), closeProtocol("\x88\x02\x03\xea", 4);
  // The fragmented token is cut after 5 bytes and must be joined before it is parsed. A ping ahead
  // of the token gets its pong and does not use up the first message. 1025 bytes is one over the
  // limit. The huge length comes with no payload, so it has to be refused from the header alone. A
  // control frame may hold 125 bytes, so 126 is too long, and 0xf1 is 0x81 with the three reserved
  // bits set.
  struct Case {
    std::string name;
    std::string input;
    std::string expect;  // found among the frames the server sent
  } cases[] = {
      {"token", frame(1, token), snapshot},
      {"fragmented", frame(1, token.substr(0, 5), false) + frame(0, token.substr(5)), snapshot},
      {"ping first", frame(9, "hi") + frame(1, token), std::string("\x8a\x02hi", 4) + "\x81"},
      {"binary", frame(2, token), snapshot},
      {"unmasked", frame(1, token, true, false), closeProtocol},
      {"over 1 KB", frame(1, std::string(1025, 'x')), closeTooBig},
      {"length past any limit", std::string("\x81\xff\x7f\xff\xff\xff\xff\xff\xff\xff\x12\x34\x56\x78", 14),
       closeTooBig},
      {"control frame too long", frame(9, std::string(126, 'p')), closeProtocol},
      {"continuation first", frame(0, token), closeProtocol},
      {"reserved bits", "\xf1" + frame(1, token).substr(1), closeProtocol},
  };
  for (const auto& c : cases) {
    const std::string out = replayPublic(*server, PublicSite{"", ""}, kUpgrade + c.input);
    EXPECT_TRUE(out.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << c.name << ": " << out.substr(0, 80);
    // Searched for rather than compared whole, since a frame header or other frames may surround
    // it.
    EXPECT_NE(framesOf(out).find(c.expect), std::string::npos) << c.name;
  }
  // A refused token closes with the poll's text.
  const std::string refused =
      framesOf(replayPublic(*server, PublicSite{"", ""}, kUpgrade + frame(1, R"({"token":"x"})")));
  const std::string reason = "Sessão expirada";
  // Here the output is compared whole: one close frame and nothing else. The length counts the two
  // code bytes and the text in UTF-8, where `ã` takes two, so 2 + 16 = 18.
  EXPECT_EQ(refused, std::string("\x88") + static_cast<char>(2 + reason.size()) + "\x03\xf0" + reason);
}

// Every handshake the library would refuse is refused by the server in its own reply:
// HTTP/1.1, dated, no library name, so no client ever reads another kind of reply.
TEST_F(StreamNet, AHandshakeThatIsNoneGetsTheServersOwnReply) {
  auto upgrade = [](std::string_view line, std::string_view fields) {
    return std::string(line) + "\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + std::string(fields) +
           "\r\n";
  };
  const std::string good = "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  // Found by the connection fuzzer: HTTP/1.0, the version's field misspelt, frames after it.
  const std::string fuzzed = std::string("GET /api/stream HTTP/1.0\r\nHost: x\r\nConnection: Upgrade\r\n") +
                             "Upgrade: websocket\r\nVesselbSocket-Version: 13\r\n" +
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: https://play.example\r\n\r\n" +
                             std::string("\x01\x84\x12\x34\x56\x78i\x16\"\x17\x89\x80\x12\x34\xff\xff", 16);
  struct Case {
    const char* name;
    std::string input;
    std::string_view status;
  } cases[] = {
      {"the fuzzer's", fuzzed, "400 Bad Request"},
      {"HTTP/1.0", upgrade("GET /api/stream HTTP/1.0", good), "400 Bad Request"},
      {"no version", upgrade("GET /api/stream HTTP/1.1", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       "426 Upgrade Required"},
      {"another version",
       upgrade("GET /api/stream HTTP/1.1",
               "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       "426 Upgrade Required"},
      {"no key", upgrade("GET /api/stream HTTP/1.1", "Sec-WebSocket-Version: 13\r\n"), "400 Bad Request"},
      {"an empty key", upgrade("GET /api/stream HTTP/1.1", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key:\r\n"),
       "400 Bad Request"},
      {"a short key",
       upgrade("GET /api/stream HTTP/1.1", "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZQ==\r\n"),
       "400 Bad Request"},
      {"a long key",
       upgrade("GET /api/stream HTTP/1.1",
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==AAAA\r\n"),
       "400 Bad Request"},
      {"a POST", upgrade("POST /api/stream HTTP/1.1", good), "426 Upgrade Required"},
      {"no Host", "GET /api/stream HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + good + "\r\n",
       "400 Bad Request"},
      {"another protocol",
       "GET /api/stream HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n" + good + "\r\n",
       "426 Upgrade Required"},
      {"a second Upgrade field", upgrade("GET /api/stream HTTP/1.1", good + "Upgrade: h2c\r\n"),
       "101 Switching Protocols"},
      {"tokens in any case",
       "GET /api/stream HTTP/1.1\r\nHost: x\r\nconnection: keep-alive, UPGRADE\r\nupgrade: WebSocket\r\n" + good +
           "\r\n",
       "101 Switching Protocols"},
  };
  for (const auto& c : cases) {
    const std::string out = replayPublic(*server, PublicSite{"", "https://play.example"}, c.input);
    const std::string head = out.substr(0, out.find("\r\n\r\n") + 2);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::string(c.status) + "\r\n")) << c.name << ": " << head;
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(lower.find("beast"), std::string::npos) << c.name << ": " << head;
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << c.name << ": " << head;
    if (std::string_view(c.name).ends_with("version")) {
      EXPECT_NE(head.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos) << c.name << ": " << head;
    }
  }
}

}  // namespace
}  // namespace vrd::net
