// The journal: frames read back as written, torn ends dropped, damage refused, and a
// start from the world file plus the journal finding what a start from a fully written
// world file finds, after every kind of change and across folds.
#include "world/journal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "world/crc32c.hpp"
#include "world/journal_store.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace {

using namespace vrd;
namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}
void writeAll(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

constexpr int64_t kNow = 1700000000;  // the saves' clock: players seen at 0 are offline

DB fresh() {
  DB db;
  db.Config = defaultConfig();
  return db;
}

// What a start finds from a world file written whole: the default mode's restart.
std::string restartedFromWholeFile(const DB& db) {
  DB back = fresh();
  EXPECT_EQ(readWorld(serializeWorld(db), back), "");
  return serializeWorld(back);
}

struct JournalDir : ::testing::Test {
  fs::path dir = fs::temp_directory_path() / ("vrd-journal-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::string world = (dir / "world.json").string();
  fs::path journalFile = dir / "world.journal";
  std::vector<std::string> logged;
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A start: the world file and the journal read into a fresh world.
  Status start(Journal& j, DB& db) {
    db = fresh();
    return j.open(db, [&](std::string_view line) { logged.emplace_back(line); });
  }
  std::string startedBytes() {
    Journal j(world);
    DB db;
    Status s = start(j, db);
    EXPECT_TRUE(s.ok()) << s.message();
    return serializeWorld(db);
  }
  // One save: the changes since the last one, appended.
  static void saveFrame(Journal& j, const DB& db, std::vector<std::string> touched) {
    Status s = j.append(j.collect(db, std::move(touched), kNow));
    ASSERT_TRUE(s.ok()) << s.message();
  }
  // A whole fold, with more changes made while the world file is written.
  static void fold(Journal& j, DB& db, const std::function<void()>& meanwhile = {}) {
    ASSERT_TRUE(j.append(j.collect(db, {}, kNow)).ok());
    std::string tail;
    writeWorldTail(tail, db);
    ASSERT_TRUE(j.beginFold(std::move(tail)).ok());
    std::string chunk;
    bool first = true;
    while (j.serialiseChunk(db, 1500, chunk)) {  // a player or two each
      ASSERT_TRUE(j.writeChunk(chunk).ok());
      if (first && meanwhile) meanwhile();
      first = false;
    }
    Status s = j.finishFold();
    ASSERT_TRUE(s.ok()) << s.message();
  }
};

Player named(const std::string& name, int64_t coins) {
  Player p;
  p.Name = name;
  p.Coins = coins;
  p.Souls = {Soul{"s-" + name, "Goku", 2, "Phantom", 1}};
  return p;
}

// Every kind of change a save carries, each followed by a save and a start.
TEST_F(JournalDir, AStartFindsWhatAWholeWorldFileHoldsAfterEveryKindOfChange) {
  DB db = fresh();
  for (const char* n : {"ana", "bob", "cid", "dan", "eva"}) db.Players[n] = named(n, 10);
  ASSERT_TRUE(save(db, world).ok());
  Journal j(world);
  {
    DB loaded;
    ASSERT_TRUE(start(j, loaded).ok());
  }
  struct Change {
    const char* what;
    std::function<void(DB&)> apply;
    std::vector<std::string> touched;
  };
  const std::vector<Change> changes = {
      {"coins", [](DB& d) { d.Players["ana"].Coins = 99; }, {"ana"}},
      {"a soul level", [](DB& d) { d.Players["bob"].Souls[0].Level = 7; }, {"bob"}},
      {"souls emptied", [](DB& d) { d.Players["bob"].Souls.clear(); }, {"bob"}},
      {"souls null", [](DB& d) { d.Players["cid"].Souls.setNull(); }, {"cid"}},
      {"minus zero", [](DB& d) { d.Players["cid"].X = -0.0; }, {"cid"}},
      {"a new player", [](DB& d) { d.Players["fia"] = named("fia", 1000); }, {"fia"}},
      {"a player gone", [](DB& d) { d.Players.erase("eva"); }, {"eva"}},
      {"a change without a mark, to a player online",
       [](DB& d) {
         d.Players["dan"].HP = 3;
         d.Players["dan"].LastSeen = kNow - 5;
       },
       {"dan"}},
      {"the same player struck again, unmarked", [](DB& d) { d.Players["dan"].HP = 2; }, {}},
      {"a team",
       [](DB& d) {
         d.Teams["t1"] = Team{"t1", "ana", {"ana"}, {}, {}};
       },
       {}},
      {"its invites", [](DB& d) { d.Teams["t1"].Invites.push_back("bob"); }, {}},
      {"invites emptied", [](DB& d) { d.Teams["t1"].Invites.clear(); }, {}},
      {"a trade", [](DB& d) { d.Trades["r1"] = Trade{"r1", "ana", "bob", "", "", false, false, 1}; }, {}},
      {"its offer",
       [](DB& d) {
         d.Trades["r1"].OfferA = "s-ana";
         d.Trades["r1"].Rev = 2;
       },
       {}},
      {"the trade gone", [](DB& d) { d.Trades.erase("r1"); }, {}},
      {"the team gone", [](DB& d) { d.Teams.erase("t1"); }, {}},
      {"news", [](DB& d) { d.Config.News = "<b>&</b>"; }, {}},
      {"a hero removed from the powers", [](DB& d) { d.Config.Powers.erase("Goku"); }, {}},
      {"fusion costs null", [](DB& d) { d.Config.FusionCosts.setNull(); }, {}},
      {"an audit line", [](DB& d) { audit(d, "Conta criada: fia", Time::ofSec(1700000000)); }, {}},
      {"more audit lines than are kept",
       [](DB& d) {
         for (int i = 0; i < 1200; ++i) audit(d, "Admin: ban x" + std::to_string(i), Time::ofSec(1700000000));
       },
       {}},
  };
  for (const Change& c : changes) {
    c.apply(db);
    saveFrame(j, db, c.touched);
    EXPECT_EQ(startedBytes(), restartedFromWholeFile(db)) << c.what;
  }
  // Nothing changed: nothing written, though a player online is looked at again.
  uint64_t size = fs::file_size(journalFile);
  saveFrame(j, db, {});
  EXPECT_EQ(fs::file_size(journalFile), size);
}

TEST_F(JournalDir, AFoldRewritesTheWorldFileAndKeepsWhatWasSavedMeanwhile) {
  DB db = fresh();
  for (int i = 0; i < 7; ++i) db.Players["p" + std::to_string(i)] = named("p" + std::to_string(i), i);
  Journal j(world);
  {
    DB loaded;
    ASSERT_TRUE(start(j, loaded).ok());
  }
  EXPECT_TRUE(j.wantsFold());  // no world file yet
  saveFrame(j, db, {"p0", "p1", "p2", "p3", "p4", "p5", "p6"});
  audit(db, "Conta criada: p0", Time::ofSec(1700000000));
  db.Players["p1"].Coins = 500;

  std::string journalBeforeEnd;
  fold(j, db, [&] {
    // Saved while the world file is being written: after the cut, in the next journal.
    db.Players["p0"].Coins = 77;
    db.Players["p9"] = named("p9", 9);
    audit(db, "Conta criada: p9", Time::ofSec(1700000001));
    saveFrame(j, db, {"p0", "p9"});
    journalBeforeEnd = readAll(journalFile);
  });
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  // The world file alone lacks what came after the cut; the journal holds just that.
  DB fileOnly = fresh();
  ASSERT_EQ(readWorld(readAll(world), fileOnly), "");
  EXPECT_EQ(fileOnly.Players["p1"].Coins, 500);
  EXPECT_EQ(fileOnly.Players["p0"].Coins, 0);
  EXPECT_EQ(fileOnly.Audit.size(), 1u);
  EXPECT_TRUE(j.wantsFold());

  // A crash between the world file's rename and the journal's restart: the old journal,
  // ending in the fold frame. The lines the new world file holds are not added again.
  JournalImage image;
  ASSERT_TRUE(parseJournal(journalBeforeEnd, "j", image).ok());
  uint64_t cut = image.frames.back().seq - 1;  // the frame saved meanwhile came after the cut
  std::string crashed = journalBeforeEnd + encodeFrame(image.frames.back().seq + 1, FrameKind::Fold,
                                                       foldPayload({stampOf(readAll(world)), cut}));
  writeAll(journalFile, crashed);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  DB again;
  Journal j2(world);
  ASSERT_TRUE(start(j2, again).ok());
  EXPECT_EQ(again.Audit.size(), 2u);

  // A crash before the rename: the old world file with the whole old journal.
  fold(j2, again);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
}

TEST_F(JournalDir, ATornLastFrameIsDroppedAndDamageBeforeItStopsTheStart) {
  DB db = fresh();
  db.Players["ana"] = named("ana", 1);
  Journal j(world);
  {
    DB loaded;
    ASSERT_TRUE(start(j, loaded).ok());
  }
  saveFrame(j, db, {"ana"});
  db.Players["ana"].Coins = 2;
  saveFrame(j, db, {"ana"});
  const std::string good = readAll(journalFile);
  db.Players["ana"].Coins = 3;
  const std::string third = encodeFrame(3, FrameKind::Changes, j.collect(db, {"ana"}, kNow));

  JournalImage image0;
  // Cut anywhere inside the last frame, or its bytes never reached the disk: dropped.
  for (std::string torn : {third.substr(0, 5), third.substr(0, third.size() - 1), std::string(third.size(), '\0'),
                           third.substr(0, 30) + std::string(third.size() - 30, '\0')}) {
    writeAll(journalFile, good + torn);
    logged.clear();
    DB started;
    Journal k(world);
    ASSERT_TRUE(start(k, started).ok());
    EXPECT_EQ(started.Players["ana"].Coins, 2);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("world.journal"), std::string::npos);
    EXPECT_EQ(fs::file_size(journalFile), good.size());  // new frames follow the good ones
  }

  // A flipped byte in a frame that is not the last: the start stops, naming the place,
  // and neither file changes.
  std::string damaged = good + third;
  damaged[kJournalHeader + kFrameHeader + 3] ^= 1;
  writeAll(journalFile, damaged);
  const std::string worldBefore = fs::exists(world) ? readAll(world) : "";
  DB started;
  Journal k(world);
  Status s = start(k, started);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("world.journal"), std::string::npos);
  EXPECT_NE(s.message().find("offset " + std::to_string(kJournalHeader)), std::string::npos);
  EXPECT_EQ(readAll(journalFile), damaged);
  EXPECT_EQ(fs::exists(world) ? readAll(world) : "", worldBefore);

  // A garbled length that seems to run past the end, with a good frame after it: damage
  // too, not a torn end.
  const std::string fourth = encodeFrame(4, FrameKind::Changes, R"({"audit":["x"]})");
  ASSERT_TRUE(parseJournal(good + third + fourth, "j", image0).ok());
  std::string longer = good + third + fourth;
  longer[image0.frames[1].offset + 7] = '\x7f';  // the second frame's length, high byte
  writeAll(journalFile, longer);
  s = start(k, started);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("offset " + std::to_string(image0.frames[1].offset)), std::string::npos) << s.message();

  // A journal started on another world file is not applied to this one.
  writeAll(journalFile, good);
  writeAll(world, serializeWorld(fresh()));
  EXPECT_FALSE(start(k, started).ok());
}

TEST_F(JournalDir, BackToWorldModeTheJournalGoesIntoTheWorldFile) {
  DB db = fresh();
  Journal j(world);
  {
    DB loaded;
    ASSERT_TRUE(start(j, loaded).ok());
  }
  db.Players["ana"] = named("ana", 5);
  audit(db, "Conta criada: ana", Time::ofSec(1700000000));
  saveFrame(j, db, {"ana"});
  Journal k(world);
  DB started;
  ASSERT_TRUE(start(k, started).ok());
  ASSERT_TRUE(k.close(started).ok());
  EXPECT_FALSE(fs::exists(journalFile));
  EXPECT_EQ(readAll(world), serializeWorld(db));
}

TEST_F(JournalDir, AWorldFileThatCannotBeReadStopsTheStart) {
  fs::create_directories(world);  // there, but not a file that can be read
  Journal j(world);
  DB db;
  EXPECT_FALSE(start(j, db).ok());
  EXPECT_FALSE(fs::exists(journalFile));
}

TEST(Crc32c, MatchesTheKnownValueInPieces) {
  EXPECT_EQ(crc32c(0, "123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c(crc32c(0, "1234"), "56789"), 0xE3069283u);
  EXPECT_EQ(crc32c(0, ""), 0u);
}

}  // namespace
