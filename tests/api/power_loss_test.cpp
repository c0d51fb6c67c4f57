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

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "farming/tick.hpp"
#include "fault_fs.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::test {
namespace {

using Op = FaultFiles::Op;
const std::string kWorld = "/d/world.json";

// A world as a start from its whole file would hold it.
std::string canonical(const DB& db) {
  DB back;
  back.Config = defaultConfig();
  EXPECT_EQ(readWorld(serializeWorld(db), back), "");
  return serializeWorld(back);
}

struct Started {
  Status status;
  std::string world;  // canonical, when it started
};

Started startFrom(const FaultFiles::Image& image, api::SaveMode mode) {
  FaultFiles files(image);
  std::unique_ptr<api::Server> s;
  Started out{api::newServer(kWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                             "owner-code-0123456789", s, mode, {}, files),
              ""};
  if (out.status.ok()) {
    MutexLock lock(s->mu);
    out.world = canonical(s->db);
  }
  return out;
}

class PowerLoss : public ::testing::TestWithParam<api::SaveMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api::newServer(kWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                               "owner-code-0123456789", server, GetParam(), {}, files)
                    .ok());
    server->clock = [this] { return clockNow; };
    server->store->setLimit(1 << 30);  // folds only when the script asks
    record(true);
    files.changed = [this] { points.push_back({required, files.crashImages()}); };
  }

  api::Server& s() { return *server; }

  // The world as it stands is a state the disk may hold from now on; answered: it must.
  void record(bool answered) {
    {
      MutexLock lock(s().mu);
      states.push_back(canonical(s().db));
    }
    if (answered) required = states.size() - 1;
  }

  Player& addPlayer(const std::string& name) {
    MutexLock lock(s().mu);
    Player& p = s().db.Players[name];
    p.Name = name;
    p.Coins = 5000;
    p.Gems = 100;
    p.HP = 100;
    p.Energy = 100;
    p.X = p.Z = 125;
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "soul-" + name;
    api::markSeen(s(), p, clockNow.sec());
    s().sessions["tok-" + name] = api::Session{name, clockNow.sec() + 86400};
    return p;
  }

  int act(const std::string& who, const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.body = body;
    rq.authorization = "Bearer tok-" + who;
    const int status = api::action(s(), rq).status;
    record(status == 200);
    return status;
  }
  int admin(const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.adminKey = s().admin;
    rq.body = body;
    const int status = api::adminAPI(s(), rq).status;
    record(status == 200);
    return status;
  }
  bool save(const std::function<Status(api::Server&)>& how) {
    const bool ok = how(s()).ok();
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

  FaultFiles files;
  std::unique_ptr<api::Server> server;
  Time clockNow = Time::ofSec(1700000000);
  std::vector<std::string> states;
  size_t required = 0;
  std::vector<Point> points;
};

TEST_P(PowerLoss, EveryCrashPointStartsWithEveryAnsweredChange) {
  const bool journal = GetParam() == api::SaveMode::Journal;
  addPlayer("ana");
  addPlayer("bob");
  addPlayer("cid");
  ASSERT_TRUE(save(api::saveWorld));

  ASSERT_EQ(act("ana", R"({"action":"cube"})"), 200);
  ASSERT_EQ(act("bob", R"({"action":"gem_cube"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"team_create"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"team_invite","target":"bob"})"), 200);
  ASSERT_EQ(act("ana", R"({"action":"trade_create","target":"cid"})"), 200);
  ASSERT_EQ(admin(R"({"action":"ban1","target":"cid"})"), 200);
  ASSERT_EQ(admin(R"({"action":"config","config":{"version":"1.0.6","min_protocol":1,"news":"Nova temporada",)"
                  R"("powers":{"Goku":96,"Thor":90},"fusion_costs":[1,2,3,4,5]}})"),
            200);
  ASSERT_TRUE(save(api::saveWorld));  // journal mode: the periodic save folds
  ASSERT_EQ(act("ana", R"({"action":"gem_cube"})"), 200);
  if (journal) {
    ASSERT_TRUE(save(api::foldJournal));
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
  ASSERT_TRUE(save(api::saveWorld));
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
                         [](const auto& info) { return info.param == api::SaveMode::World ? "World" : "Journal"; });

}  // namespace
}  // namespace vrd::test
