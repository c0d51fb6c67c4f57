// The server under rough treatment: killed at random moments while players save, and
// flooded by clients that never finish their requests.
#include <atomic>
#include <random>

#include "live_server.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

constexpr int kPlayers = 4;

// A world whose players can afford many draws; password "password<i>".
std::string richWorld() {
  DB db;
  db.Config = defaultConfig();
  for (int i = 0; i < kPlayers; ++i) {
    std::string name = "player" + std::to_string(i);
    Player& p = richPlayer(db, name, "password" + std::to_string(i));
    p.Souls = {Soul{"s" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "s" + name;
  }
  return serializeWorld(db);
}

TEST_F(Server, EveryAnsweredSaveSurvivesAKill) {
  writeFile(data + "/world.json", richWorld());
  std::mt19937 rng(42);
  std::vector<int64_t> answered(kPlayers, 0);  // draws answered 200, over every run
  for (int run = 0; run < 5; ++run) {
    auto server = start();
    ASSERT_TRUE(ready(*server)) << log();
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int i = 0; i < kPlayers; ++i)
      clients.emplace_back([&, i] {
        std::string tok = loginToken(port, "player" + std::to_string(i), "password" + std::to_string(i));
        if (tok.empty()) return;
        Conn c(port);
        while (!stop) {
          if (!c.send(request("POST", "/api/action", {{"Authorization", "Bearer " + tok}}, R"({"action":"cube"})")))
            return;
          auto rs = c.read(false, 2s);
          if (!rs) return;
          if (rs->result_int() == 200) ++answered[i];
        }
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 700));
    server->kill();
    stop = true;
    for (auto& t : clients) t.join();

    DB onDisk;
    ASSERT_EQ(readWorld(readFile(data + "/world.json"), onDisk), "") << "run " << run;
    for (int i = 0; i < kPlayers; ++i)
      EXPECT_GE(static_cast<int64_t>(onDisk.Players.at("player" + std::to_string(i)).Souls.size()), 1 + answered[i])
          << "run " << run << " player " << i;
  }
  for (int i = 0; i < kPlayers; ++i) EXPECT_GT(answered[i], 0);
}

TEST_F(Server, ClientsThatNeverFinishDoNotStopThePlayers) {
  auto server = start({{"VRD_INVITE", kInvite}});
  ASSERT_TRUE(ready(*server)) << log();
  const std::string tok = loginToken(port, "ana");
  ASSERT_FALSE(tok.empty()) << log();

  // Two hundred that dribble their headers, a hundred that stop inside their body.
  std::vector<std::unique_ptr<Conn>> slowHeaders, slowBodies;
  for (int i = 0; i < 200; ++i) {
    slowHeaders.push_back(std::make_unique<Conn>(port));
    slowHeaders.back()->send("GET /api/state HTTP/1.1\r\nHost: x\r\n");
  }
  for (int i = 0; i < 100; ++i) {
    slowBodies.push_back(std::make_unique<Conn>(port));
    slowBodies.back()->send("POST /api/action HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"action\":");
  }

  // Meanwhile a player keeps being served promptly.
  Conn player(port);
  auto started = Clock::now();
  while (Clock::now() - started < 6s) {
    auto t0 = Clock::now();
    ASSERT_TRUE(player.send(request("GET", "/api/state", {{"Authorization", "Bearer " + tok}})));
    auto rs = player.read(false, 2s);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->result_int(), 200);
    EXPECT_LT(Clock::now() - t0, 2s);          // far below the 5 s a client waiting behind them would take
    for (auto& c : slowHeaders) c->send("X");  // a byte at a time keeps no connection alive
    std::this_thread::sleep_for(250ms);
  }
  // Headers are due within 5 s, whole requests within 10 s.
  for (auto& c : slowHeaders) EXPECT_TRUE(c->closes(1s));
  for (auto& c : slowBodies) EXPECT_TRUE(c->closes(5s));

  // Oversized and malformed requests are refused without harm.
  auto bigHeader = fetch(port, "GET", "/", {{"X-Big", std::string(40000, 'a')}});
  ASSERT_TRUE(bigHeader);
  EXPECT_EQ(bigHeader->result_int(), 431);
  auto bigBody = fetch(port, "POST", "/api/login", {}, "{\"name\":\"" + std::string(70000, 'a') + "\"}");
  ASSERT_TRUE(bigBody);
  EXPECT_EQ(bigBody->result_int(), 400);
  for (const char* bad : {"{", "[1,2", "{\"action\":}", "\"x\"", "{\"a\":1}}}", "nul", "{\"level\":1e999}"}) {
    auto rs = fetch(port, "POST", "/api/action", {{"Authorization", "Bearer " + tok}}, bad);
    ASSERT_TRUE(rs) << bad;
    if (std::string_view(bad) == "{\"a\":1}}}") {
      EXPECT_EQ(rs->result_int(), 400);  // only the first value counts: no action named
      EXPECT_EQ(rs->body(), "{\"error\":\"Ação não suportada\"}\n");
    } else {
      EXPECT_EQ(rs->body(), "{\"error\":\"JSON inválido\"}\n") << bad;
    }
  }
  EXPECT_TRUE(server->running());
}

}  // namespace
}  // namespace vrd::test
