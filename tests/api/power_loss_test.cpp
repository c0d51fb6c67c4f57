// Power cuts at every step of every save. The server runs over a file system in memory
// that knows what reached the disk; after every file operation of a script of saves of
// every kind (actions, admin commands, periodic saves, folds, a failed write and the
// recovery after it), the files a power cut at that instant could leave are built, and a
// server is started from each. It must load a world holding every change answered
// before that instant (or a later one), never one missing an answered change, and never
// start empty over a world.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <map>
#include <set>

#include "farming/tick.hpp"
#include "stored_server.hpp"

namespace vrd::test {
namespace {

using Op = FaultFiles::Op;

class PowerLoss : public StoredServer {
 protected:
  void SetUp() override {
    StoredServer::SetUp();
    if (HasFatalFailure()) return;
    server->saver->setJournalLimit(1 << 30);  // folds only when the script asks
    record(true);
    files.changed = [this] { points.push_back({required, files.crashImages()}); };
  }

  // The world as it stands is a state the disk may hold from now on; answered: it must.
  void record(bool answered) {
    {
      MutexLock lock(s().mu);
      states.push_back(canonical(s().db));
    }
    if (answered) required = states.size() - 1;
  }

  void addPlayer(const std::string& name) {
    StoredServer::addPlayer(name, [](Player& p) { p.Gems = 100; });
  }

  int act(const std::string& who, const std::string& body) {
    const int status = playerAction(who, body).status;
    record(status == 200);
    return status;
  }
  int admin(const std::string& body) {
    const int status = adminCommand(body).status;
    record(status == 200);
    return status;
  }
  bool save(const std::function<Status(api::Saver&)>& how) {
    const bool ok = how(*s().saver).ok();
    record(ok);
    return ok;
  }
  std::string soulOf(const std::string& name) {
    MutexLock lock(s().mu);
    return s().db.Players.at(name).Souls.back().ID;
  }

  struct Point {
    size_t required;  // the last answered state when the power went
    std::vector<FaultFiles::Image> images;
  };

  std::vector<std::string> states;
  size_t required = 0;
  std::vector<Point> points;
};

TEST_P(PowerLoss, EveryCrashPointStartsWithEveryAnsweredChange) {
  const bool journal = GetParam() == api::SaveMode::Journal;
  addPlayer("ana");
  addPlayer("bob");
  addPlayer("cid");
  ASSERT_TRUE(save(&api::Saver::saveWorld));

  ASSERT_EQ(act("ana", R"({"action":"cube"})"), 200);
  ASSERT_EQ(act("bob", R"({"action":"gem_cube"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"team_create"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"team_invite","target":"bob"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"trade_create","target":"cid"})"), 200);
  ASSERT_EQ(admin(R"({"action":"ban1","target":"cid"})"), 200);
  ASSERT_EQ(admin(R"({"action":"config","config":{"version":"1.0.6","min_protocol":1,"news":"Nova temporada",)"
                  R"("powers":{"Goku":96,"Thor":90},"fusion_costs":[1,2,3,4,5]}})"),
            200);
  ASSERT_TRUE(save(&api::Saver::saveWorld));  // journal mode: the periodic save folds
  ASSERT_EQ(act("ana", R"({"action":"gem_cube"})"), 200);
  if (journal) {
    ASSERT_TRUE(save(&api::Saver::foldJournal));
  }

  // The disk fails once (the journal's append, or the world file's temporary file): the
  // change is answered 500 and kept; with room again, the next save writes it all.
  bool failing = true;
  files.fail = [&](Op op, const std::string& path) {
    return failing && op == Op::Append && path.starts_with(journal ? "/d/world.journal" : "/d/world.json.tmp");
  };
  EXPECT_EQ(act("bob", R"({"action":"cube"})"), 500);
  failing = false;
  ASSERT_EQ(act("ana", R"({"action":"equip","id":")" + soulOf("ana") + R"("})"), 200);
  ASSERT_EQ(act("bob", R"({"action":"cube"})"), 200);
  ASSERT_TRUE(save(&api::Saver::saveWorld));
  files.changed = nullptr;

  // Every crash image, started from.
  size_t images = 0;
  std::map<std::string, size_t> failures;
  for (const Point& p : points) {
    for (const FaultFiles::Image& image : p.images) {
      ++images;
      Started started = startFrom(image, GetParam());
      if (!started.status.ok()) {
        ++failures[started.status.message()];
        continue;
      }
      bool found = false;
      for (size_t j = p.required; j < states.size() && !found; ++j) found = states[j] == started.world;
      EXPECT_TRUE(found) << "a start lost an answered change: crash point " << (&p - points.data()) << " of "
                         << points.size() << ", state " << p.required;
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " kinds of failed start, e.g. " << failures.begin()->first;
  RecordProperty("crash_points", static_cast<int>(points.size()));
  RecordProperty("images", static_cast<int>(images));
  std::printf("%s mode: %zu crash points, %zu images started from\n", journal ? "journal" : "world", points.size(),
              images);
}

INSTANTIATE_TEST_SUITE_P(BothModes, PowerLoss, ::testing::Values(api::SaveMode::World, api::SaveMode::Journal),
                         modeName);

}  // namespace
}  // namespace vrd::test
