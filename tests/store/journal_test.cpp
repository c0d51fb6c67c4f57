// The journal: frames read back as written, a write cut short dropped, damage anywhere
// else refused with its offset, and a start from the world file plus the journal finding
// what a start from a fully written world file finds, after every kind of change, across
// folds, and after a failed write.
#include "store/journal.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fault_fs.hpp"
#include "store/crc32c.hpp"
#include "store/journal_store.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace {

using namespace vrd;
using namespace vrd::store;
using test::FaultFiles;

const std::string kWorld = "/d/world.json";
const std::string kJournal = "/d/world.journal";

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

Player named(const std::string& name, int64_t coins) {
  Player p;
  p.Name = name;
  p.Coins = coins;
  p.Souls = {Soul{"s-" + name, "Goku", 2, "Phantom", 1}};
  return p;
}

// The server's part in a fold, played on one thread; meanwhile runs once the first
// chunk of players is taken.
struct DirectHost : FoldHost {
  DB& db;
  std::function<void()> meanwhile;
  int holds = 0;
  explicit DirectHost(DB& d) : db(d) {}
  Status save(const std::function<size_t(DB&)>& underLock, const std::function<Status()>& write) override {
    underLock(db);
    return write();
  }
  void withWorld(const std::function<void(const DB&)>& f) override {
    f(db);
    if (++holds == 1 && meanwhile) meanwhile();
  }
  void lead(const std::function<void()>& f) override { f(); }
};

struct Journals : ::testing::Test {
  FaultFiles files;
  std::vector<std::string> logged;

  std::unique_ptr<JournalStore> store() {
    return std::make_unique<JournalStore>(files, kWorld, [this](std::string_view l) { logged.emplace_back(l); });
  }
  // A start: the world file and the journal read into a fresh world.
  Status start(JournalStore& j, DB& db) {
    db = fresh();
    return j.open(db);
  }
  std::string startedBytes() {
    auto j = store();
    DB db;
    Status s = start(*j, db);
    EXPECT_TRUE(s.ok()) << s.message();
    return serializeWorld(db);
  }
  static void save(JournalStore& j, DB& db) {
    j.stage(db);
    Status s = j.write();
    ASSERT_TRUE(s.ok()) << s.message();
  }
  static void fold(JournalStore& j, DB& db, std::function<void()> meanwhile = {}) {
    DirectHost host(db);
    host.meanwhile = std::move(meanwhile);
    Status s = j.fold(host);
    ASSERT_TRUE(s.ok()) << s.message();
  }
  std::string journal() { return files.files()[kJournal]; }
  void setJournal(const std::string& bytes) { files = FaultFiles(withFile(files.files(), kJournal, bytes)); }
  static FaultFiles::Image withFile(FaultFiles::Image img, const std::string& name, const std::string& bytes) {
    img[name] = bytes;
    return img;
  }
};

// Every kind of change a save carries, each followed by a save and a start.
TEST_F(Journals, AStartFindsWhatAWholeWorldFileHoldsAfterEveryKindOfChange) {
  DB db = fresh();
  for (const char* n : {"ana", "bob", "cid", "dan", "eva"}) db.Players[n] = named(n, 10);
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  save(*j, db);  // the players, new to the journal
  struct Change {
    const char* what;
    std::function<void(DB&)> apply;
  };
  const std::vector<Change> changes = {
      {"coins", [](DB& d) { d.Players["ana"].Coins = 99; }},
      {"a soul level", [](DB& d) { find(d.Players, "bob")->Souls[0].Level = 7; }},
      {"souls emptied", [](DB& d) { d.Players.at("bob").Souls.clear(); }},
      {"souls null", [](DB& d) { d.Players["cid"].Souls.setNull(); }},
      {"minus zero", [](DB& d) { d.Players["cid"].X = -0.0; }},
      {"a new player", [](DB& d) { d.Players["fia"] = named("fia", 1000); }},
      {"a player gone", [](DB& d) { d.Players.erase("eva"); }},
      {"a player changed through an iterator", [](DB& d) { d.Players.find("dan")->second.HP = 3; }},
      {"a team",
       [](DB& d) {
         d.Teams["t1"] = Team{"t1", "ana", {"ana"}, {}, {}};
       }},
      {"its invites", [](DB& d) { d.Teams["t1"].Invites.push_back("bob"); }},
      {"invites emptied", [](DB& d) { d.Teams["t1"].Invites.clear(); }},
      {"a trade", [](DB& d) { d.Trades["r1"] = Trade{"r1", "ana", "bob", "", "", false, false, 1}; }},
      {"its offer",
       [](DB& d) {
         d.Trades["r1"].OfferA = "s-ana";
         d.Trades["r1"].Rev = 2;
       }},
      {"the trade gone", [](DB& d) { d.Trades.erase("r1"); }},
      {"the team gone", [](DB& d) { d.Teams.erase("t1"); }},
      {"news", [](DB& d) { d.Config.News = "<b>&</b>"; }},
      {"a hero removed from the powers", [](DB& d) { d.Config.Powers.erase("Goku"); }},
      {"fusion costs null", [](DB& d) { d.Config.FusionCosts.setNull(); }},
      {"an audit line", [](DB& d) { audit(d, "Conta criada: fia", Time::ofSec(1700000000)); }},
      {"more audit lines than are kept",
       [](DB& d) {
         for (int i = 0; i < 1200; ++i) audit(d, "Admin: ban x" + std::to_string(i), Time::ofSec(1700000000));
       }},
  };
  for (const Change& c : changes) {
    c.apply(db);
    save(*j, db);
    EXPECT_EQ(startedBytes(), restartedFromWholeFile(db)) << c.what;
  }
  // Read access notes nothing, and a save with nothing noted writes nothing.
  const size_t size = journal().size();
  EXPECT_EQ(std::as_const(db).Players.at("ana").Coins, 99);
  save(*j, db);
  EXPECT_EQ(journal().size(), size);
  // A player reached for writing at every save but left as it was (as the creature tick
  // reaches the players online) is written once at most.
  (void)find(db.Players, "ana");
  save(*j, db);
  const size_t once = journal().size();
  (void)find(db.Players, "ana");
  save(*j, db);
  EXPECT_EQ(journal().size(), once);
}

TEST_F(Journals, AFoldRewritesTheWorldFileAndKeepsWhatWasSavedMeanwhile) {
  DB db = fresh();
  for (int i = 0; i < 40; ++i) db.Players["p" + std::to_string(i)] = named("p" + std::to_string(i), i);
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  EXPECT_TRUE(j->wantsFold());  // no world file yet
  save(*j, db);
  audit(db, "Conta criada: p0", Time::ofSec(1700000000));
  db.Players["p1"].Coins = 500;

  std::string journalBeforeEnd;
  files.changed = [&] {
    // The journal as it stands just before the world file's rename.
    if (!files.has(kWorld + ".fold")) return;
    if (files.files()[kJournal].size() > journalBeforeEnd.size()) journalBeforeEnd = files.files()[kJournal];
  };
  fold(*j, db, [&] {
    // Saved while the world file is being written: after the cut, in the next journal.
    db.Players["p0"].Coins = 77;
    db.Players["p99"] = named("p99", 9);
    audit(db, "Conta criada: p99", Time::ofSec(1700000001));
    save(*j, db);
  });
  files.changed = nullptr;
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  // The world file alone lacks what came after the cut; the journal holds just that.
  DB fileOnly = fresh();
  ASSERT_EQ(readWorld(files.files()[kWorld], fileOnly), "");
  EXPECT_EQ(fileOnly.Players.at("p1").Coins, 500);
  EXPECT_EQ(fileOnly.Players.at("p0").Coins, 0);
  EXPECT_EQ(fileOnly.Audit.size(), 1u);
  EXPECT_TRUE(j->wantsFold());

  // A crash between the world file's rename and the journal's restart: the old journal,
  // ending in the fold frame. The lines the new world file holds are not added again.
  JournalImage image;
  ASSERT_TRUE(parseJournal(journalBeforeEnd, "j", image).ok());
  ASSERT_EQ(image.frames.back().kind, FrameKind::Fold);
  setJournal(journalBeforeEnd);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  DB again;
  auto j2 = store();
  ASSERT_TRUE(start(*j2, again).ok());
  EXPECT_EQ(again.Audit.size(), 2u);
  fold(*j2, again);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
}

// A journal of six frames, each one change, damaged or cut short in every way that
// matters: only a write cut short at the very end is dropped.
TEST_F(Journals, OnlyAWriteCutShortAtTheEndIsTornAnythingElseIsDamage) {
  DB db = fresh();
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  for (int i = 1; i <= 6; ++i) {
    db.Players["ana"] = named("ana", i);
    save(*j, db);
  }
  const std::string good = journal();
  JournalImage image;
  ASSERT_TRUE(parseJournal(good, "j", image).ok());
  ASSERT_EQ(image.frames.size(), 6u);
  const Frame first = image.frames[0], last = image.frames[5];
  const size_t lastLen = last.end - last.offset;

  struct Case {
    const char* what;
    std::string bytes;
    int64_t coins;      // what the start holds; -1: it stops
    uint64_t offset{};  // where it says the damage is
  };
  auto flipped = [&](size_t at, char bit) {
    std::string b = good;
    b[at] ^= bit;
    return b;
  };
  const std::vector<Case> cases = {
      {"the last frame cut inside its header", good.substr(0, last.offset + 9), 5},
      {"the last frame cut inside its payload", good.substr(0, last.end - 1), 5},
      {"the last frame's payload zeros", good.substr(0, last.offset + kFrameHeader) + std::string(lastLen - 24, '\0'),
       5},
      {"the last frame all zeros", good.substr(0, last.offset) + std::string(lastLen, '\0'), 5},
      {"the first frame's length, high bit", flipped(first.offset + 7, '\x80'), -1, first.offset},
      {"the first frame's payload", flipped(first.offset + kFrameHeader + 2, 1), -1, first.offset},
      {"a middle frame's sequence number", flipped(image.frames[2].offset + 9, 4), -1, image.frames[2].offset},
      {"the last frame's length", flipped(last.offset + 4, 1), -1, last.offset},
      {"the last frame's payload, whole", flipped(last.offset + kFrameHeader + 3, 2), -1, last.offset},
      {"garbage after the last frame", good + "garbage that is no frame at all", -1, last.end},
  };
  for (const Case& c : cases) {
    setJournal(c.bytes);
    const std::string worldBefore = files.files()[kWorld];
    logged.clear();
    auto k = store();
    DB started;
    Status s = start(*k, started);
    if (c.coins >= 0) {
      ASSERT_TRUE(s.ok()) << c.what << ": " << s.message();
      EXPECT_EQ(started.Players.at("ana").Coins, c.coins) << c.what;
      ASSERT_EQ(logged.size(), 1u) << c.what;
      EXPECT_NE(logged[0].find("world.journal"), std::string::npos);
      EXPECT_EQ(journal(), good.substr(0, last.offset)) << c.what;  // new frames follow the good ones
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_NE(s.message().find("world.journal"), std::string::npos) << c.what;
      EXPECT_NE(s.message().find("offset " + std::to_string(c.offset)), std::string::npos)
          << c.what << ": " << s.message();
      EXPECT_EQ(journal(), c.bytes) << c.what;  // both files as they were
      EXPECT_EQ(files.files()[kWorld], worldBefore) << c.what;
    }
  }

  // A journal started on another world file is not applied to this one.
  setJournal(good);
  files = FaultFiles(withFile(files.files(), kWorld, serializeWorld(fresh())));
  auto k = store();
  DB started;
  EXPECT_FALSE(start(*k, started).ok());
}

// A journal of the first layout (one checksum over each whole frame) is still read, and
// the start replaces it with the current layout.
TEST_F(Journals, AJournalOfTheFirstLayoutIsReadAndReplaced) {
  auto put = [](std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  std::string old = "VRDJNL1\n";
  put(old, static_cast<uint64_t>(-1), 8);
  put(old, 0, 4);
  put(old, crc32c(0, old), 4);
  const std::string payload = R"({"players":{"ana":{"name":"ana","coins":42}}})";
  std::string frame;
  put(frame, payload.size(), 4);
  put(frame, 1, 8);
  frame += std::string("\x01\0\0\0", 4) + payload;
  std::string crc;
  put(crc, crc32c(0, frame), 4);
  setJournal(old + crc + frame);
  auto j = store();
  DB db;
  ASSERT_TRUE(start(*j, db).ok());
  EXPECT_EQ(db.Players.at("ana").Coins, 42);
  JournalImage image;
  ASSERT_TRUE(parseJournal(journal(), "j", image).ok());
  EXPECT_TRUE(image.current);
  EXPECT_EQ(image.frames.size(), 1u);

  // Damage in it is refused as in the current layout.
  std::string damaged = old + crc + frame + crc + frame;
  damaged[24 + 5] ^= 1;
  setJournal(damaged);
  auto k = store();
  EXPECT_FALSE(start(*k, db).ok());
}

// After a failed append the journal is never appended to again: the next save writes
// the world file whole and starts a fresh journal, and saving goes on.
TEST_F(Journals, AfterAFailedWriteTheNextSaveWritesTheWorldWholeAndStartsAFreshJournal) {
  for (FaultFiles::Op op : {FaultFiles::Op::Append, FaultFiles::Op::Sync}) {
    files = FaultFiles();
    DB db = fresh();
    auto j = store();
    {
      DB loaded;
      ASSERT_TRUE(start(*j, loaded).ok());
    }
    db.Players["ana"] = named("ana", 1);
    save(*j, db);
    bool full = true;
    // The journal's file, whichever name it was opened under.
    files.fail = [&](FaultFiles::Op o, const std::string& path) {
      return full && o == op && path.starts_with(kJournal);
    };
    db.Players["ana"].Coins = 2;
    j->stage(db);
    EXPECT_FALSE(j->write().ok());
    EXPECT_TRUE(j->wantsFold());
    // Still failing (the disk is full everywhere now): nothing is appended, the save fails.
    files.fail = [&](FaultFiles::Op, const std::string&) { return full; };
    db.Players["ana"].Coins = 3;
    j->stage(db);
    EXPECT_FALSE(j->write().ok());
    full = false;  // room again
    db.Players["bob"] = named("bob", 4);
    save(*j, db);
    EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
    JournalImage image;
    ASSERT_TRUE(parseJournal(journal(), "j", image).ok());
    EXPECT_TRUE(image.frames.empty());  // the world file holds it all
    db.Players["bob"].Coins = 5;
    save(*j, db);  // and the fresh journal takes frames again
    ASSERT_TRUE(parseJournal(journal(), "j", image).ok());
    EXPECT_EQ(image.frames.size(), 1u);
    EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  }
}

// A write that fails while a fold writes the world file: the save after it writes the
// world whole, and the fold, whose world is older, stops instead of renaming it over.
TEST_F(Journals, AFoldDuringWhichTheJournalFailedAndRecoveredStops) {
  DB db = fresh();
  for (int i = 0; i < 40; ++i) db.Players["p" + std::to_string(i)] = named("p" + std::to_string(i), i);
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  save(*j, db);
  DirectHost host(db);
  host.meanwhile = [&] {
    files.fail = [](FaultFiles::Op op, const std::string& path) {
      return op == FaultFiles::Op::Append && path.starts_with(kJournal);
    };
    db.Players["p0"].Coins = 1000;
    j->stage(db);
    EXPECT_FALSE(j->write().ok());
    files.fail = nullptr;
    db.Players["p1"].Coins = 1001;
    save(*j, db);
  };
  EXPECT_FALSE(j->fold(host).ok());
  EXPECT_FALSE(files.has(kWorld + ".tmp"));
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  fold(*j, db);  // the next one goes through
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
}

// A hand-over to another process: the fold under way stops with the world file as it
// was, a fold asked for meanwhile is a plain save, and a start finds every change.
// Once taken back, the next save writes the world whole and folds go on.
TEST_F(Journals, HeldFoldsLeaveTheWorldFileAloneAndTheJournalHoldsEverything) {
  DB db = fresh();
  for (int i = 0; i < 40; ++i) db.Players["p" + std::to_string(i)] = named("p" + std::to_string(i), i);
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  fold(*j, db);
  const std::string worldBefore = files.files()[kWorld];
  db.Players["p0"].Coins = 500;
  save(*j, db);
  DirectHost host(db);
  host.meanwhile = [&] {
    j->holdFolds(true);
    db.Players["p1"].Coins = 501;
    save(*j, db);
  };
  EXPECT_FALSE(j->fold(host).ok());
  EXPECT_EQ(files.files()[kWorld], worldBefore);
  EXPECT_FALSE(files.has(kWorld + ".fold"));
  db.Players["p2"].Coins = 502;
  fold(*j, db);  // held: a save
  EXPECT_EQ(files.files()[kWorld], worldBefore);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));

  j->forgetFiles();
  j->holdFolds(false);
  db.Players["p3"].Coins = 503;
  save(*j, db);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
  fold(*j, db);
  EXPECT_NE(files.files()[kWorld], worldBefore);
  EXPECT_EQ(startedBytes(), restartedFromWholeFile(db));
}

TEST_F(Journals, BackToWorldModeTheJournalGoesIntoTheWorldFile) {
  DB db = fresh();
  auto j = store();
  {
    DB loaded;
    ASSERT_TRUE(start(*j, loaded).ok());
  }
  db.Players["ana"] = named("ana", 5);
  audit(db, "Conta criada: ana", Time::ofSec(1700000000));
  save(*j, db);
  auto k = store();
  DB started;
  ASSERT_TRUE(start(*k, started).ok());
  ASSERT_TRUE(k->close(started).ok());
  EXPECT_FALSE(files.has(kJournal));
  EXPECT_EQ(files.files()[kWorld], serializeWorld(db));
}

TEST_F(Journals, AWorldFileThatCannotBeReadStopsTheStart) {
  files = FaultFiles(FaultFiles::Image{{kWorld, "{}"}});
  files.fail = [](FaultFiles::Op op, const std::string& path) { return op == FaultFiles::Op::Read && path == kWorld; };
  auto j = store();
  DB db;
  EXPECT_FALSE(start(*j, db).ok());
  EXPECT_FALSE(files.has(kJournal));
}

TEST(Crc32c, MatchesTheKnownValueInPieces) {
  EXPECT_EQ(crc32c(0, "123456789"), 0xE3069283u);
  EXPECT_EQ(crc32c(crc32c(0, "1234"), "56789"), 0xE3069283u);
  EXPECT_EQ(crc32c(0, ""), 0u);
}

}  // namespace
