#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "store/journal.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

class Commit : public ApiTest {
 protected:
  bool journalMode = false;
  // Writes that would make any file larger than bytes fail while it lives, as on a full
  // disk.
  struct DiskFull {
    rlimit old{};
    explicit DiskFull(rlim_t bytes) {
      ::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit tight = old;
      tight.rlim_cur = bytes;
      ::setrlimit(RLIMIT_FSIZE, &tight);
    }
    ~DiskFull() { ::setrlimit(RLIMIT_FSIZE, &old); }
  };

  // Each of n players draws k souls at once, from its own thread. Whenever a draw is
  // answered, its thread finds it in the reply and already in the file, whatever the
  // other threads' saves are doing. beside, when given, runs over and over on a thread
  // of its own while they draw.
  std::vector<int> drawConcurrently(int n, int k, const std::function<void()>& beside = {}) {
    for (int i = 0; i < n; ++i) addPlayer("p" + std::to_string(i)).Coins = 500 * k;
    std::vector<int> ok(n, 0);
    std::vector<std::thread> threads;
    std::atomic<bool> drawing = true;
    std::thread side;
    if (beside)
      side = std::thread([&] {
        while (drawing) beside();
      });
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        const std::string name = "p" + std::to_string(i);
        for (int j = 0; j < k; ++j) {
          api::Response rs = api::action(s(), post(R"({"action":"cube"})", "tok-" + name));
          if (rs.status != 200) continue;
          const size_t souls = 2 + ok[i]++;  // the first soul and every draw so far
          EXPECT_EQ(body(rs).at("player").at("souls").as_array().size(), souls) << name;
          if (journalMode) continue;  // the world file is rewritten now and then only
          DB onDisk;
          ASSERT_EQ(readWorld(worldFile(), onDisk), "") << name;
          const Player* saved = find(onDisk.Players, name);
          ASSERT_TRUE(saved) << name;
          EXPECT_EQ(saved->Souls.size(), souls) << name << " draw " << j;
        }
      });
    for (auto& t : threads) t.join();
    drawing = false;
    if (side.joinable()) side.join();
    return ok;
  }
};

TEST_F(Commit, EveryAnsweredChangeIsInTheFile) {
  std::vector<int> ok = drawConcurrently(8, 6);
  DB onDisk;
  ASSERT_EQ(readWorld(worldFile(), onDisk), "");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ok[i], 6);
    EXPECT_EQ(onDisk.Players.at("p" + std::to_string(i)).Souls.size(), 7u);
  }
}

TEST_F(Commit, AFailedSaveFailsEveryChangeItHeld) {
  std::vector<int> ok;
  {
    DiskFull full(0);
    ok = drawConcurrently(4, 3);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ok[i], 0);
    EXPECT_EQ(s().db.Players.at("p" + std::to_string(i)).Souls.size(), 4u);  // kept in memory
  }
  EXPECT_TRUE(s().saver->saveWorld().ok());
  DB onDisk;
  ASSERT_EQ(readWorld(worldFile(), onDisk), "");
  EXPECT_EQ(onDisk.Players.at("p0").Souls.size(), 4u);
}

}  // namespace
}  // namespace vrd::test

namespace vrd::test {
namespace {

// The same server saving through the journal.
class JournalCommit : public Commit {
 protected:
  void SetUp() override {
    Commit::SetUp();
    journalMode = true;
    server = reopen();
    ASSERT_TRUE(server);
    server->clock = [this] { return clockNow; };
  }
  std::unique_ptr<api::Server> reopen(api::SaveMode mode = api::SaveMode::Journal) {
    std::unique_ptr<api::Server> s;
    Status st = api::newServer((dir / "world.json").string(), "invite-code-0123456789",
                               "admin-key-0123456789abcdef0123456789", "owner-code-0123456789", s, mode);
    EXPECT_TRUE(st.ok()) << st.message();
    return s;
  }
  // What a start finds from a world file written whole.
  static std::string restartedFromWholeFile(const DB& db) {
    DB back;
    back.Config = defaultConfig();
    EXPECT_EQ(readWorld(serializeWorld(db), back), "");
    return serializeWorld(back);
  }
};

TEST_F(JournalCommit, EveryAnsweredChangeSurvivesARestartWhileFoldsRun) {
  int folds = 0;
  std::vector<int> ok = drawConcurrently(8, 6, [&] {
    {
      MutexLock lock(s().mu);
      audit(s().db, "Admin: fold " + std::to_string(folds), clockNow);
      api::changed(s());
    }
    EXPECT_TRUE(s().saver->foldJournal().ok());
    ++folds;
  });
  EXPECT_GT(folds, 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ok[i], 6);
  // A draw answered after the last fold is in the journal only; the audit lines the
  // folds wrote are each there once.
  EXPECT_TRUE(s().saver->saveWorld().ok());  // the last frame of the unsaved fold audit line
  std::string before = restartedFromWholeFile(s().db);
  server.reset();
  auto again = reopen();
  ASSERT_TRUE(again);
  EXPECT_EQ(serializeWorld(again->db), before);
  EXPECT_EQ(again->db.Audit.size(), static_cast<size_t>(folds));
}

TEST_F(JournalCommit, AFailedWriteAnswers500AndKeepsTheChangeForTheNextSave) {
  addPlayer("ana").Coins = 5000;
  api::Response rs;
  {
    // Writes past the journal's present size fail, as on a full disk.
    DiskFull full(fs::file_size(dir / "world.journal"));
    rs = api::action(s(), post(R"({"action":"cube"})", "tok-ana"));
  }
  EXPECT_EQ(rs.status, 500);
  EXPECT_EQ(errorText(rs), "Falha ao salvar");
  EXPECT_EQ(s().db.Players.at("ana").Souls.size(), 2u);  // kept in memory

  // Room again: the next save writes the world file whole and starts a fresh journal.
  EXPECT_EQ(api::action(s(), post(R"({"action":"cube"})", "tok-ana")).status, 200);
  EXPECT_EQ(fs::file_size(dir / "world.journal"), store::kJournalHeader);
  EXPECT_EQ(api::action(s(), post(R"({"action":"cube"})", "tok-ana")).status, 200);
  EXPECT_GT(fs::file_size(dir / "world.journal"), store::kJournalHeader);
  server.reset();
  auto again = reopen();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->db.Players.at("ana").Souls.size(), 4u);
}

}  // namespace
}  // namespace vrd::test

namespace vrd::test {
namespace {

TEST_F(JournalCommit, BackInWorldModeTheJournalIsAppliedAndFoldedAway) {
  addPlayer("ana").Coins = 5000;
  ASSERT_EQ(api::action(s(), post(R"({"action":"cube"})", "tok-ana")).status, 200);
  const std::string expected = restartedFromWholeFile(s().db);
  server.reset();
  auto world = reopen(api::SaveMode::World);
  ASSERT_TRUE(world);
  EXPECT_FALSE(fs::exists(dir / "world.journal"));
  EXPECT_EQ(worldFile(), expected);
}

TEST_F(Commit, ASlowSaveInWorldModeHintsAtTheJournalOncePerHour) {
  std::vector<std::string> logged;
  s().log = [&](std::string_view line) { logged.emplace_back(line); };
  // Enough players that saving them all, as the first save does, takes well over 100 ms.
  for (int i = 0; i < 8000; ++i) addPlayer("p" + std::to_string(i), false);
  EXPECT_TRUE(s().saver->saveWorld().ok());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(" ms ("), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("world.json: "), std::string::npos) << logged[0];
  EXPECT_NE(logged[0].find("VRD_SAVE=journal"), std::string::npos) << logged[0];
  s().db.Players.whole();  // every player changed: slow again
  EXPECT_TRUE(s().saver->saveWorld().ok());
  EXPECT_EQ(logged.size(), 1u);
}

}  // namespace
}  // namespace vrd::test
