// The backup directory against the worst day: the server killed (SIGKILL) while players
// draw souls, then its data directory deleted, then a data directory rebuilt from the
// backup with vorandel-restore. Every draw answered more than a second before the kill is
// in the rebuilt world, the backup verifies, and the server starts from what was rebuilt.
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "live_server.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

constexpr int kDrawers = 3;

std::string world() {
  DB db;
  db.Config = defaultConfig();
  db.Config.Public = true;
  for (int i = 0; i < 500; ++i) {
    Player& p = db.Players["other" + std::to_string(i)];
    p.Name = "other" + std::to_string(i);
  }
  for (int i = 0; i < kDrawers; ++i) richPlayer(db, "drawer" + std::to_string(i), "password-1");
  return serializeWorld(db);
}

int run(const std::string& command) {
  const int st = std::system(command.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool finishedCopy(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with("world-") && e.path().extension() == ".json") return true;
  return false;
}

TEST_F(Server, ARestoreFromTheBackupKeepsEveryChangeAnsweredASecondBeforeAKill) {
  // Built beside the server unless named.
  const char* named = std::getenv("VRD_RESTORE_BIN");
  const std::string restoreBin =
      named ? named : (std::filesystem::path(bin).parent_path() / "vorandel-restore").string();
  if (!std::filesystem::exists(restoreBin)) GTEST_SKIP() << restoreBin << " is not there";
  const std::string backup = tmp / "backup";
  for (const char* mode : {"world", "journal"}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(backup);
    std::filesystem::create_directories(data);
    writeFile(data + "/world.json", world());
    auto server = start({{"VRD_SAVE", mode}, {"VRD_BACKUP_DIR", backup}});
    ASSERT_TRUE(ready(*server)) << log();
    // The copy made at start, finished.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !finishedCopy(backup) && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(finishedCopy(backup)) << log();

    using Clock = std::chrono::steady_clock;
    std::vector<std::vector<Clock::time_point>> answered(kDrawers);  // when each draw was answered 200
    std::mutex answeredMu;
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int i = 0; i < kDrawers; ++i)
      clients.emplace_back([&, i] {
        std::string tok = loginToken(port, "drawer" + std::to_string(i), "password-1");
        if (tok.empty()) return;
        Conn c(port);
        while (!stop) {
          if (!c.send(request("POST", "/api/action", {{"Authorization", "Bearer " + tok}}, R"({"action":"cube"})")))
            return;
          auto rs = c.read(false, 2s);
          if (!rs) return;
          if (rs->result_int() == 200) {
            std::lock_guard lock(answeredMu);
            answered[static_cast<size_t>(i)].push_back(Clock::now());
          }
        }
      });
    // Until every drawer has had draws answered well before the kill.
    for (auto deadline = Clock::now() + 30s; Clock::now() < deadline;) {
      bool all = true;
      {
        std::lock_guard lock(answeredMu);
        for (int i = 0; i < kDrawers; ++i) all = all && answered[static_cast<size_t>(i)].size() >= 20;
      }
      if (all) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(1500ms);  // draws go on for a while before the kill
    const auto killed = Clock::now();
    server->kill();
    stop = true;
    for (auto& t : clients) t.join();

    std::filesystem::remove_all(data);
    EXPECT_EQ(run(restoreBin + " --verify " + backup + " 2>>" + (tmp / "restore.log")), 0)
        << readFile(tmp / "restore.log");
    ASSERT_EQ(run(restoreBin + " --from " + backup + " --to " + data + " 2>>" + (tmp / "restore.log")), 0)
        << readFile(tmp / "restore.log");
    // A second restore over the rebuilt world is refused.
    EXPECT_EQ(run(restoreBin + " --from " + backup + " --to " + data + " 2>/dev/null"), 1);
    DB db;
    db.Config = defaultConfig();
    ASSERT_EQ(readWorld(readFile(data + "/world.json"), db), "");
    for (int i = 0; i < kDrawers; ++i) {
      const auto& times = answered[static_cast<size_t>(i)];
      const auto before = static_cast<size_t>(
          std::count_if(times.begin(), times.end(), [&](Clock::time_point t) { return t < killed - 1s; }));
      ASSERT_GT(before, 0u);
      EXPECT_GE(db.Players.at("drawer" + std::to_string(i)).Souls.size(), before) << "drawer " << i;
    }
    // The server starts from it, and its players log in with their passwords.
    auto again = start({{"VRD_SAVE", mode}});
    ASSERT_TRUE(ready(*again)) << log();
    EXPECT_FALSE(loginToken(port, "drawer0", "password-1").empty());
    again->signal(SIGTERM);
    EXPECT_EQ(again->wait(10s), 0);
  }
}

TEST_F(Server, HistoryDaysAreAWholeNumberAndABackupNeedsThem) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string named;
  };
  const std::vector<Case> bad = {
      {{{"VRD_HISTORY_DAYS", "-1"}}, "VRD_HISTORY_DAYS"},
      {{{"VRD_HISTORY_DAYS", "abc"}}, "VRD_HISTORY_DAYS"},
      {{{"VRD_HISTORY_DAYS", "1.5"}}, "VRD_HISTORY_DAYS"},
      {{{"VRD_HISTORY_DAYS", "99999999999999999999999"}}, "VRD_HISTORY_DAYS"},
      {{{"VRD_HISTORY_DAYS", "0"}, {"VRD_BACKUP_DIR", tmp / "backup"}}, "VRD_BACKUP_DIR"},
  };
  for (const Case& c : bad) {
    auto server = start(c.env);
    EXPECT_EQ(server->wait(10s), 1) << c.named;
    EXPECT_NE(log().find(c.named), std::string::npos) << log();
    EXPECT_FALSE(std::filesystem::exists(tmp / "backup"));
  }
  // Zero keeps none: no history directory at all.
  auto server = startReady({{"VRD_HISTORY_DAYS", "0"}});
  ASSERT_FALSE(loginToken(port, "ana").empty());
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(data + "/history"));
}

}  // namespace
}  // namespace vrd::test
