// World mode's save: the cache writes the bytes of a whole serialisation after every
// kind of change, through the durable path, and whatever changes a player reaches the
// file without anyone saying so.
#include "store/save_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "fault_fs.hpp"
#include "store/fs.hpp"
#include "store/store.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"

namespace {

using namespace vrd;
using namespace vrd::store;
namespace fs = std::filesystem;

DB load(std::string_view text) {
  DB db;
  db.Config = defaultConfig();
  EXPECT_EQ(readWorld(text, db), "");
  return db;
}

TEST(SaveCache, WritesTheSameBytesAfterEveryWayOfChangingAPlayer) {
  DB db;
  db.Config = defaultConfig();
  for (const char* n : {"ana", "bob", "cid"}) {
    Player& p = db.Players[n];
    p.Name = n;
    p.Souls = {Soul{"s", "Goku", 1, "Phantom", 1}};
  }
  SaveCache cache;
  EXPECT_EQ(cache.serialize(db), serializeWorld(db));
  const std::vector<std::pair<const char*, std::function<void(DB&)>>> changes = {
      {"operator[]", [](DB& d) { d.Players["bob"].Coins++; }},
      {"at", [](DB& d) { d.Players.at("bob").Souls[0].Level++; }},
      {"find", [](DB& d) { find(d.Players, "bob")->Souls.push_back(Soul{}); }},
      {"an iterator", [](DB& d) { d.Players.find("cid")->second.X = -0.0; }},
      {"insert_or_assign",
       [](DB& d) {
         Player p;
         p.Name = "cid";
         d.Players.insert_or_assign("cid", p);
       }},
      {"try_emplace", [](DB& d) { d.Players.try_emplace("dan").first->second.Name = "dan"; }},
      {"erase", [](DB& d) { d.Players.erase("ana"); }},
      {"a memory-only field", [](DB& d) { d.Players["bob"].LastSeen = 12345; }},
      {"clear", [](DB& d) { d.Players.clear(); }},
      {"after clear", [](DB& d) { d.Players["eva"].Name = "eva"; }},
  };
  for (const auto& [what, change] : changes) {
    change(db);
    EXPECT_EQ(cache.serialize(db), serializeWorld(db)) << what;
  }
}

// A different value of each kind of field.
void change(int64_t& v) { v += 7; }
void change(double& v) { v += 0.5; }
void change(bool& v) { v = !v; }
void change(std::string& v) { v += "x"; }
void change(List<Soul>& v) { v.push_back(Soul{"s2", "Thor", 3, "Arcane", 4}); }
void change(std::optional<Soul>& v) { v = Soul{"teste", "Thor", 1, "ADM", 9}; }

// Every field of the player, changed alone, by its list: a saved one reaches the file
// through the cache and reads back; one kept in memory leaves the bytes alone.
TEST(SaveCache, EveryPlayerFieldIsSavedAndReadBackOrKeptInMemory) {
  DB db;
  db.Config = defaultConfig();
  db.Players["bob"].Name = "bob";
  SaveCache cache;
  std::string before = cache.serialize(db);
  forEachIndex<Player>([&](auto i) {
    constexpr auto f = fieldAt<Player, decltype(i)::value>;
    Player& bob = db.Players["bob"];
    change(bob.*f.member);
    std::string after = cache.serialize(db);
    EXPECT_EQ(after, serializeWorld(db)) << f.key;
    if (f.saved()) {
      EXPECT_NE(after, before) << f.key;
      EXPECT_TRUE(forms::sameSaved(load(after).Players.at("bob"), bob)) << f.key;
    } else {
      EXPECT_EQ(after, before);
    }
    before = after;
  });
}

struct TempDir {
  fs::path path = fs::temp_directory_path() /
                  ("vrd-store-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

// On the real disk: a private file, written whole in more pieces than one writev takes,
// through a temporary file that does not stay; a directory that is not there fails.
TEST(WriteDurably, WritesThroughAPrivateTemporaryFile) {
  TempDir dir;
  const std::string path = (dir.path / "world.json").string();
  DB db;
  db.Config = defaultConfig();
  for (int i = 0; i < 1500; ++i) db.Players["p" + std::to_string(i)].Name = "p" + std::to_string(i);
  SaveCache cache;
  const std::string whole = serializeWorld(db);
  ASSERT_TRUE(writeDurably(systemFiles(), path, cache.pieces(db)).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  std::ifstream in(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), whole);

  std::string back;
  EXPECT_TRUE(systemFiles().read(path, back).ok());
  EXPECT_EQ(back, whole);
  EXPECT_TRUE(systemFiles().read((dir.path / "missing.json").string(), back).isNotFound());
  // There but unreadable (here a directory): an error, never an empty world to save over it.
  Status unreadable = systemFiles().read(dir.path.string(), back);
  EXPECT_FALSE(unreadable.ok());
  EXPECT_FALSE(unreadable.isNotFound());
  std::string_view piece = whole;
  EXPECT_FALSE(writeDurably(systemFiles(), (dir.path / "no" / "world.json").string(), {&piece, 1}).ok());
}

// Every step of a durable write can fail, the directory's sync included: each is a
// failed save, and the file before it stays whole.
TEST(WriteDurably, EveryFailingStepIsAFailedSave) {
  using Op = test::FaultFiles::Op;
  for (Op failing : {Op::Create, Op::Append, Op::Sync, Op::Rename, Op::SyncDir}) {
    test::FaultFiles files(test::FaultFiles::Image{{"/d/world.json", "old"}});
    files.fail = [&](Op op, const std::string&) { return op == failing; };
    std::string_view piece = "new";
    EXPECT_FALSE(writeDurably(files, "/d/world.json", {&piece, 1}).ok()) << static_cast<int>(failing);
    if (failing != Op::SyncDir) {
      EXPECT_EQ(files.files()["/d/world.json"], "old");
    }
  }
}

}  // namespace
