// Journal mode under rough treatment: killed at random moments while players draw souls
// and new players register, with folds running all the time (a tiny journal bound).
// After every kill, the world file and the journal hold every change answered 200, and
// no audit line twice.
#include "store/journal.hpp"

#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "fault_fs.hpp"
#include "live_server.hpp"
#include "store/store.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

constexpr int kDrawers = 3;

// A public world: drawers with money to spare, and enough others that a fold takes a
// while. The drawers' password is "password-1".
std::string bigWorld() {
  DB db;
  db.Config = defaultConfig();
  db.Config.Public = true;
  for (int i = 0; i < 3000; ++i) {
    Player& p = db.Players["other" + std::to_string(i)];
    p.Name = "other" + std::to_string(i);
    p.Souls = {Soul{"o" + std::to_string(i), "Goku", 1, "Phantom", 1}};
  }
  for (int i = 0; i < kDrawers; ++i) richPlayer(db, "drawer" + std::to_string(i), "password-1");
  return serializeWorld(db);
}

// What a start finds on the disk (read from a copy, since a start may trim a torn end).
DB onDisk(const std::string& data, std::string& error) {
  FaultFiles::Image image;
  for (const char* name : {"/world.json", "/world.journal"})
    if (std::filesystem::exists(data + name)) image[data + name] = readFile(data + name);
  FaultFiles files(image);
  DB db;
  db.Config = defaultConfig();
  std::unique_ptr<store::Store> store;
  error = store::openStore(files, store::Mode::Journal, data + "/world.json", db, {}, store).message();
  return db;
}

// Killed (SIGKILL) or stopped (SIGTERM) at random moments during folds.
TEST_F(Server, JournalModeLosesNoAnsweredChangeAndRepeatsNoAuditLine) {
  const std::string initial = bigWorld();
  writeFile(data + "/world.json", initial);
  const std::map<std::string, std::string> settings = {{"VRD_SAVE", "journal"}, {"VRD_JOURNAL_LIMIT", "20000"}};
  std::mt19937 rng(7);
  std::vector<int64_t> drawn(kDrawers, 0);  // draws answered 200, over every run
  std::vector<std::string> registered;      // registrations answered 200
  std::mutex registeredMu;
  for (int run = 0; run < 6; ++run) {
    auto server = start(settings);
    ASSERT_TRUE(ready(*server)) << log();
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
          if (rs->result_int() == 200) ++drawn[i];
        }
      });
    clients.emplace_back([&, run] {
      for (int k = 0; !stop && k < 10; ++k) {
        std::string name = "new" + std::to_string(run) + "x" + std::to_string(k);
        auto rs = fetch(port, "POST", "/api/login", {}, R"({"name":")" + name + R"(","password":"password-1"})");
        if (!rs) return;
        if (rs->result_int() == 200) {
          std::lock_guard lock(registeredMu);
          registered.push_back(name);
        }
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400 + rng() % 1200));
    // Every other run stops in order, which must end well even in the middle of a fold.
    if (run % 2 == 0) {
      server->kill();
    } else {
      server->signal(SIGTERM);
      EXPECT_EQ(server->wait(10s), 0) << "run " << run << "\n" << log();
    }
    stop = true;
    for (auto& t : clients) t.join();

    std::string error;
    DB db = onDisk(data, error);
    ASSERT_EQ(error, "") << "run " << run << "\n" << log();
    for (int i = 0; i < kDrawers; ++i)
      EXPECT_GE(static_cast<int64_t>(db.Players.at("drawer" + std::to_string(i)).Souls.size()), drawn[i])
          << "run " << run << " drawer " << i;
    std::set<std::string> lines;
    for (const std::string& line : db.Audit) EXPECT_TRUE(lines.insert(line).second) << "twice: " << line;
    for (const std::string& name : registered) {
      EXPECT_TRUE(db.Players.contains(name)) << "run " << run << ": " << name;
      EXPECT_EQ(std::count_if(db.Audit.begin(), db.Audit.end(),
                              [&](const std::string& l) { return l.ends_with(" Conta criada: " + name); }),
                1)
          << name;
    }
  }
  for (int i = 0; i < kDrawers; ++i) EXPECT_GT(drawn[i], 0);
  EXPECT_FALSE(registered.empty());
  EXPECT_NE(readFile(data + "/world.json"), initial);  // folds ran
}

// A journal damaged anywhere but at its very end stops the start with status 1 and one
// line naming the file and the offset; both files stay as they were.
TEST_F(Server, ADamagedJournalStopsTheStartAndIsLeftAsItWas) {
  {
    auto server = start({{"VRD_SAVE", "journal"}, {"VRD_INVITE", kInvite}});
    ASSERT_TRUE(ready(*server)) << log();
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(loginToken(port, "player" + std::to_string(i)).empty()) << log();
    server->kill();
  }
  std::string journal = readFile(data + "/world.journal");
  const std::string world = readFile(data + "/world.json");
  ASSERT_GT(journal.size(), store::kJournalHeader + 6 * store::kFrameHeader);
  journal[store::kJournalHeader + 7] ^= '\x80';  // the first frame's length, high bit
  writeFile(data + "/world.journal", journal);
  auto server = start({{"VRD_SAVE", "journal"}});
  EXPECT_EQ(server->wait(10s), 1);
  EXPECT_NE(log().find("world.journal: damaged frame header at offset 24"), std::string::npos) << log();
  EXPECT_EQ(readFile(data + "/world.journal"), journal);
  EXPECT_EQ(readFile(data + "/world.json"), world);
}

TEST_F(Server, TheJournalLimitIsAPositiveByteCountThatFits) {
  for (const char* bad : {"-1", "0", "abc", "99999999999999999999999", "12k", " 5"}) {
    auto server = start({{"VRD_SAVE", "journal"}, {"VRD_JOURNAL_LIMIT", bad}});
    EXPECT_EQ(server->wait(10s), 1) << bad;
    EXPECT_NE(log().find("VRD_JOURNAL_LIMIT"), std::string::npos) << bad << ": " << log();
  }
}

}  // namespace
}  // namespace vrd::test
