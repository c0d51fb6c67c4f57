// The backup directory, over files in memory in both save modes: a world rebuilt from it
// is the world as saved (secrets, audit lines and all), as of its last second or of one
// before; power cuts at every file operation leave a backup that verifies and rebuilds
// every change flushed before the cut; damage is told apart from a good backup.
#include "api/backup.hpp"

#include <gtest/gtest.h>

#include "store/backup.hpp"
#include "stored_server.hpp"

namespace vrd::test {
namespace {

const std::string kBackup = "/b";

// The stored server's fixture with history and a backup directory opened on its files.
class BackupTest : public StoredServer {
 protected:
  void SetUp() override {
    StoredServer::SetUp();
    ASSERT_TRUE(api::openHistory(*server, {"/d/history", 7}, files).ok());
    ASSERT_TRUE(api::openBackup(*server, kBackup, files).ok());
  }

  void change(int i) {
    uint64_t ticket;
    {
      MutexLock lock(s().mu);
      Player& p = s().db.Players["p" + std::to_string(i % 3)];
      p.Name = "p" + std::to_string(i % 3);
      p.Salt = "salt" + std::to_string(i);
      p.Hash = "hash" + std::to_string(i);
      p.Coins = i;
      s().db.Teams["t" + std::to_string(i % 2)].ID = "t" + std::to_string(i);
      audit(s().db, "linha " + std::to_string(i), clockNow);
      ticket = api::changed(s());
    }
    ASSERT_EQ(api::committed(s(), {{}, ticket}).status, 200);
  }
  std::string world() {
    MutexLock lock(s().mu);
    return canonical(s().db);
  }
  void flush() { s().history->flush(clockNow.ms); }
};

INSTANTIATE_TEST_SUITE_P(BothModes, BackupTest, ::testing::Values(api::SaveMode::World, api::SaveMode::Journal),
                         modeName);

std::string rebuilt(store::FileSystem& fs, int64_t atMs, Status* status = nullptr) {
  DB db;
  Status st = store::restoreBackup(fs, kBackup, atMs, db, {});
  if (status) *status = st;
  EXPECT_TRUE(status || st.ok()) << st.message();
  return st.ok() ? canonical(db) : "";
}

TEST_P(BackupTest, RebuildsTheWorldAsSavedAtItsLastSecondOrAnEarlierOne) {
  change(0);
  Status none;
  rebuilt(files, INT64_MAX, &none);
  EXPECT_FALSE(none.ok());  // no copy finished yet
  ASSERT_TRUE(api::copyToBackup(s()).ok());
  std::map<int64_t, std::string> at;  // second -> the world then
  for (int i = 1; i <= 6; ++i) {
    clockNow = clockNow.plusMs(1000);
    change(i);
    at[clockNow.sec()] = world();
    if (i == 3) {
      ASSERT_TRUE(api::copyToBackup(s()).ok());  // a second copy replaces the first
    }
  }
  flush();
  EXPECT_EQ(rebuilt(files, INT64_MAX), world());
  // Seconds after the second copy finished, each as it was.
  for (int64_t sec = 1700000004; sec <= 1700000006; ++sec) EXPECT_EQ(rebuilt(files, sec * 1000 + 999), at[sec]);
  std::vector<std::string> problems;
  ASSERT_TRUE(store::verifyBackup(files, kBackup, problems, {}).ok());
  EXPECT_TRUE(problems.empty()) << problems[0];
  // One copy and the history from it on: the older pair went.
  std::vector<std::string> names;
  ASSERT_TRUE(files.list(kBackup, names).ok());
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.starts_with("world-") && n.ends_with(".json"); }),
            1);
}

TEST_P(BackupTest, APowerCutLeavesABackupOfEveryFlushedChange) {
  change(0);
  ASSERT_TRUE(api::copyToBackup(s()).ok());
  std::vector<std::string> states{world()};  // every state saved, in order
  size_t flushed = 0;                        // the last state flushed
  struct Point {
    size_t flushed;
    std::vector<FaultFiles::Image> images;
  };
  std::vector<Point> points;
  files.changed = [&] { points.push_back({flushed, files.crashImages()}); };
  for (int i = 1; i <= 6; ++i) {
    clockNow = clockNow.plusMs(1000);
    change(i);
    states.push_back(world());
    if (i % 2 == 0) {
      flush();
      flushed = states.size() - 1;
    }
    if (i == 3) {
      ASSERT_TRUE(api::copyToBackup(s()).ok());
    }
  }
  files.changed = nullptr;
  size_t checked = 0;
  for (const Point& p : points)
    for (const FaultFiles::Image& img : p.images) {
      FaultFiles cut(img);
      std::vector<std::string> problems;
      ASSERT_TRUE(store::verifyBackup(cut, kBackup, problems, {}).ok());
      ASSERT_TRUE(problems.empty()) << problems[0];
      // The world rebuilt is a state saved from the last flush on.
      const std::string got = rebuilt(cut, INT64_MAX);
      ASSERT_NE(std::find(states.begin() + static_cast<std::ptrdiff_t>(p.flushed), states.end(), got), states.end())
          << "point " << checked;
      ++checked;
    }
  EXPECT_GT(checked, 50u);
}

TEST(WorldFilePieces, AreTheWorldFileWhateverTheThreads) {
  for (size_t players : {0u, 1u, 5u, 17u}) {
    DB db;
    db.Config = defaultConfig();
    for (size_t i = 0; i < players; ++i) db.Players["p" + std::to_string(i)].Name = "p" + std::to_string(i);
    db.Audit.push_back("linha");
    for (unsigned threads : {1u, 2u, 4u, 8u, 32u}) {
      std::string joined;
      for (const std::string& p : store::worldFilePieces(db, threads)) joined += p;
      EXPECT_EQ(joined, serializeWorld(db)) << players << " players, " << threads << " threads";
    }
  }
}

TEST_P(BackupTest, DamageFailsTheCheck) {
  change(0);
  ASSERT_TRUE(api::copyToBackup(s()).ok());
  change(1);
  change(2);
  flush();
  for (const char* kind : {"world-", "history-"}) {
    SCOPED_TRACE(kind);
    FaultFiles::Image img = files.files();
    for (auto& [name, bytes] : img)
      if (name.starts_with(kBackup + "/" + kind) && !name.ends_with(".sum") && bytes.size() > 40)
        bytes[bytes.size() - 30] ^= 0x11;
    FaultFiles damaged(img);
    std::vector<std::string> problems;
    ASSERT_TRUE(store::verifyBackup(damaged, kBackup, problems, {}).ok());
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems[0].find(kBackup + "/" + kind), std::string::npos) << problems[0];
  }
}

}  // namespace
}  // namespace vrd::test
