// The binary upgrade of the real server: on SIGUSR2 it hands its listening sockets and
// its sessions to the program at its path, and players polling and moving meanwhile
// notice nothing but a pause. A successor that fails leaves the old process serving; a
// flood of SIGUSR2 upgrades once; a stop during an upgrade stops as any stop does.
#include <algorithm>
#include <atomic>
#include <filesystem>

#include "live_server.hpp"
#include "net/http_client.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

constexpr int kPlayers = 10;

std::string player(int i) { return "player" + std::to_string(i); }

class Upgrade : public Server {
 protected:
  void SetUp() override {
    Server::SetUp();
    adoptOrphans();
    // A world of many accounts, so that the new process has something to load; the
    // players log in with "password1".
    DB db;
    db.Config = defaultConfig();
    for (int i = 0; i < 2000; ++i) {
      Player& p = db.Players["filler" + std::to_string(i)];
      p.Name = "filler" + std::to_string(i);
      p.HP = 100;
    }
    for (int i = 0; i < kPlayers; ++i) {
      Player& p = richPlayer(db, player(i), "password1");
      p.X = 125;
      p.Z = 125;
    }
    std::filesystem::create_directories(data);
    writeFile(data + "/world.json", serializeWorld(db));
  }

  std::unique_ptr<Process> successor() {
    return handedTo([this] { return log(); });
  }

  int count(const std::string& text) {
    const std::string l = log();
    int n = 0;
    for (size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++n;
    return n;
  }

  // The reply's status; 0 for none. A request may wait out a whole upgrade, which takes
  // as long as a start-up: the wait is long, the figures are the bench's.
  int status(const std::string& token, std::string_view method = "GET", std::string_view target = "/api/state",
             const std::string& body = {}) {
    Conn c(port);
    if (!c.connected() || !c.send(request(method, target, {{"Authorization", "Bearer " + token}}, body))) return 0;
    auto rs = c.read(false, 30s);
    return rs ? rs->result_int() : 0;
  }

  int move(const std::string& token, double x) {
    return status(token, "POST", "/api/action",
                  R"({"action":"move","x":)" + std::to_string(x) + R"(,"z":125,"yaw":0})");
  }

  DB onDisk() {
    DB db;
    EXPECT_EQ(readWorld(readFile(data + "/world.json"), db), "");
    return db;
  }
};

TEST_F(Upgrade, PlayersPollingAndMovingKeepTheirSessionsAndEveryMoveAcrossANewBuild) {
  // The server runs from a file of its own, which a new build replaces before the signal.
  const std::string program = tmp / "vorandel-server";
  std::filesystem::copy_file(bin, program);
  bin = program;
  auto old = startReady();
  std::vector<std::string> tokens;
  for (int i = 0; i < kPlayers; ++i) tokens.push_back(loginToken(port, player(i)));
  for (const std::string& t : tokens) ASSERT_FALSE(t.empty()) << log();
  std::filesystem::copy_file(std::getenv("VRD_SERVER_BIN"), tmp / "new-build");
  std::filesystem::rename(tmp / "new-build", program);

  // Each player polls and moves back and forth until the new process has served a
  // while; every request must be answered 200.
  std::atomic<bool> done = false;
  std::vector<double> lastX(kPlayers, 125);
  std::vector<int> failures(kPlayers, 0);
  std::vector<std::atomic<int>> answered(kPlayers);
  std::vector<std::string> what(kPlayers);
  std::vector<std::thread> players;
  for (int i = 0; i < kPlayers; ++i)
    players.emplace_back([&, i] {
      for (int step = 0; !done; ++step) {
        const double x = 125 + 0.75 * (step % 8 < 4 ? step % 4 : 4 - step % 4);
        const int moved = move(tokens[i], x);
        if (moved == 200) lastX[i] = x;
        const int polled = status(tokens[i]);
        failures[i] += (moved != 200) + (polled != 200);
        if (moved != 200 || polled != 200) what[i] += " " + std::to_string(moved) + "/" + std::to_string(polled);
        answered[i] += 2;
        std::this_thread::sleep_for(100ms);
      }
    });
  // Every player has played a few rounds before the signal, and a few more after the old
  // process has gone.
  const auto everyPlayerPast = [&](int n) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline &&
           std::any_of(answered.begin(), answered.end(), [n](const std::atomic<int>& a) { return a < n; }))
      std::this_thread::sleep_for(10ms);
  };
  everyPlayerPast(8);
  ASSERT_TRUE(old->signal(SIGUSR2));
  auto next = successor();
  ASSERT_TRUE(next) << log();
  EXPECT_EQ(old->wait(10s), 0) << log();
  everyPlayerPast(*std::max_element(answered.begin(), answered.end()) + 8);
  done = true;
  for (auto& t : players) t.join();

  for (int i = 0; i < kPlayers; ++i) {
    EXPECT_EQ(failures[i], 0) << player(i) << " of " << answered[i].load() << ":" << what[i] << "\n" << log();
    EXPECT_EQ(status(tokens[i]), 200);
  }
  EXPECT_NE(next->pid(), 0);
  EXPECT_EQ(count(" sessões recebidas do processo anterior"), 1) << log();
  EXPECT_NE(log().find("Troca de binário: " + std::to_string(kPlayers) + " sessões recebidas"), std::string::npos)
      << log();
  // The new build runs: not the file the old process was started from, long replaced.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(next->pid()) + "/exe").string(), program);

  // Its orderly stop saves every last move, answered by either process.
  ASSERT_TRUE(next->signal(SIGTERM));
  EXPECT_EQ(next->wait(10s), 0) << log();
  DB db = onDisk();
  for (int i = 0; i < kPlayers; ++i) EXPECT_DOUBLE_EQ(db.Players.at(player(i)).X, lastX[i]) << player(i);
}

// A successor that is not a server: the old process says why and serves on, in journal
// mode with a journal that the next saves extend correctly; a good one later succeeds.
TEST_F(Upgrade, ASuccessorThatEndsOrHangsLeavesTheOldProcessServing) {
  const std::string program = tmp / "vorandel-server";
  std::filesystem::copy_file(bin, program);
  bin = program;
  auto old = startReady({{"VRD_SAVE", "journal"}, {"VRD_UPGRADE_WAIT", "2"}});
  const std::string tok = loginToken(port, player(0));
  ASSERT_FALSE(tok.empty()) << log();
  struct Case {
    const char* what;
    const char* script;
    const char* said;
  } cases[] = {
      {"ends at once", "#!/bin/sh\nexit 3\n", "saiu com status 3"},
      {"never serves", "#!/bin/sh\nexec sleep 600\n", "não ficou pronto em 2 s"},
  };
  int cancelled = 0;
  for (const Case& c : cases) {
    std::filesystem::remove(program);
    writeFile(program, c.script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ASSERT_TRUE(old->signal(SIGUSR2));
    for (int i = 0; i < 500 && count("Troca de binário cancelada") == cancelled; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(count("Troca de binário cancelada"), ++cancelled) << c.what << log();
    EXPECT_NE(log().find(c.said), std::string::npos) << c.what << log();
    // Serving as before: the same session, saved actions.
    EXPECT_EQ(status(tok), 200) << c.what;
    EXPECT_EQ(status(tok, "POST", "/api/action", R"({"action":"cube"})"), 200) << c.what;
  }
  std::filesystem::remove(program);
  std::filesystem::copy_file(std::getenv("VRD_SERVER_BIN"), program);
  ASSERT_TRUE(old->signal(SIGUSR2));
  auto next = successor();
  ASSERT_TRUE(next) << log();
  EXPECT_EQ(old->wait(10s), 0) << log();
  EXPECT_EQ(status(tok), 200);
  ASSERT_TRUE(next->signal(SIGTERM));
  EXPECT_EQ(next->wait(10s), 0) << log();
  // Every draw answered by the old process after the failed upgrades is in the world.
  EXPECT_EQ(onDisk().Players.at(player(0)).Souls.size(), std::size(cases));
}

// The old process killed outright once the new one has taken the sessions: the new one
// serves anyway, with the same sessions.
TEST_F(Upgrade, AKilledOldProcessLeavesTheNewOneServing) {
  auto old = startReady();
  const std::string tok = loginToken(port, player(2));
  ASSERT_FALSE(tok.empty()) << log();
  ASSERT_TRUE(old->signal(SIGUSR2));
  ASSERT_TRUE(logged(*old, " sessões recebidas do processo anterior")) << log();
  old->kill();
  std::vector<pid_t> orphans;
  for (int i = 0; i < 500 && orphans.empty(); ++i, std::this_thread::sleep_for(10ms)) orphans = children();
  ASSERT_EQ(orphans.size(), 1u) << log();
  Process next(orphans[0]);
  EXPECT_EQ(status(tok), 200) << log();
  ASSERT_TRUE(next.signal(SIGTERM));
  EXPECT_EQ(next.wait(10s), 0) << log();
}

// SIGUSR2 many times over: one upgrade, the rest logged and ignored.
TEST_F(Upgrade, AFloodOfSignalsUpgradesOnce) {
  auto old = startReady();
  const std::string tok = loginToken(port, player(0));
  ASSERT_FALSE(tok.empty()) << log();
  for (int i = 0; i < 50 && old->signal(SIGUSR2); ++i) std::this_thread::sleep_for(1ms);
  auto next = successor();
  ASSERT_TRUE(next) << log();
  EXPECT_EQ(old->wait(10s), 0) << log();
  EXPECT_EQ(count("serve agora"), 1) << log();
  EXPECT_EQ(status(tok), 200);
  ASSERT_TRUE(next->signal(SIGTERM));
  EXPECT_EQ(next->wait(10s), 0) << log();
}

// A stop during an upgrade, or right behind its request: the upgrade is called off,
// the successor ended, and the stop saves what was answered and exits 0.
TEST_F(Upgrade, AStopDuringAnUpgradeStopsAsAnyStop) {
  const std::string program = tmp / "vorandel-server";
  writeFile(program, "#!/bin/sh\nexec sleep 600\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  for (bool during : {true, false}) {
    // The real server, from a path where an upgrade finds a program that never serves.
    std::filesystem::path real = tmp / "real-server";
    std::filesystem::copy_file(std::getenv("VRD_SERVER_BIN"), real, std::filesystem::copy_options::overwrite_existing);
    bin = real.string();
    auto old = startReady();
    const std::string tok = loginToken(port, player(1));
    ASSERT_FALSE(tok.empty()) << log();
    ASSERT_EQ(move(tok, 125.75), 200);
    // The upgrade will start this program.
    std::filesystem::rename(program, real);
    ASSERT_TRUE(old->signal(SIGUSR2));
    if (during) {
      ASSERT_TRUE(logged(*old, "Troca de binário: pausando")) << log();
    }
    ASSERT_TRUE(old->signal(SIGTERM));
    EXPECT_EQ(old->wait(10s), 0) << during << log();
    EXPECT_NE(log().find("Servidor parado"), std::string::npos) << during << log();
    EXPECT_EQ(count("serve agora"), 0) << log();
    EXPECT_FALSE(canConnect(port)) << during;
    EXPECT_DOUBLE_EQ(onDisk().Players.at(player(1)).X, 125.75) << during;
    std::filesystem::rename(real, program);
  }
}

}  // namespace
}  // namespace vrd::test
