// A server in process over files in memory (FaultFiles), in either save mode, with a
// clock the test sets: for tests of what reaches the disk and what a start reads back.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "api/accounts.hpp"
#include "api/saver.hpp"
#include "api/server.hpp"
#include "fault_fs.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::test {

inline const std::string kStoredWorld = "/d/world.json";

// A world as a start from its whole file would hold it.
inline std::string canonical(const DB& db) {
  DB back;
  back.Config = defaultConfig();
  EXPECT_EQ(readWorld(serializeWorld(db), back), "");
  return serializeWorld(back);
}

struct Started {
  Status status;
  std::string world;  // canonical, when it started
};

// A server started from the files image, as after a restart (or a power cut).
inline Started startFrom(const FaultFiles::Image& image, api::SaveMode mode) {
  FaultFiles files(image);
  std::unique_ptr<api::Server> s;
  Started out{api::newServer(kStoredWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                             "owner-code-0123456789", s, mode, {}, files),
              ""};
  if (out.status.ok()) {
    MutexLock lock(s->mu);
    out.world = canonical(s->db);
  }
  return out;
}

// The test's name suffix for its save mode.
inline std::string modeName(const ::testing::TestParamInfo<api::SaveMode>& info) {
  return info.param == api::SaveMode::World ? "World" : "Journal";
}

class StoredServer : public ::testing::TestWithParam<api::SaveMode> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(api::newServer(kStoredWorld, "invite-code-0123456789", "admin-key-0123456789abcdef0123456789",
                               "owner-code-0123456789", server, GetParam(), {}, files)
                    .ok());
    server->clock = [this] { return clockNow; };
  }

  api::Server& s() { return *server; }

  // A player ready to act and online: coins, health, energy, one soul worn, and the
  // session "tok-<name>"; more sets what a test needs beyond that. A player already
  // there gets these fields again.
  void addPlayer(const std::string& name, const std::function<void(Player&)>& more = {}) {
    MutexLock lock(s().mu);
    Player& p = s().db.Players[name];
    p.Name = name;
    p.Coins = 5000;
    p.HP = 100;
    p.Energy = 100;
    p.X = p.Z = 125;
    p.Souls = {Soul{"soul-" + name, "Goku", 2, "Phantom", 1}};
    p.Active = "soul-" + name;
    if (more) more(p);
    api::markSeen(s(), p, clockNow.sec());
    s().sessions["tok-" + name] = api::LoginSession{name, clockNow.sec() + 86400};
  }

  // A player's action, through the action endpoint with the player's session.
  api::Response playerAction(const std::string& who, const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.body = body;
    rq.authorization = "Bearer tok-" + who;
    return api::action(s(), rq);
  }

  // An administrator's command, with the admin key.
  api::Response adminCommand(const std::string& body) {
    api::Request rq;
    rq.method = "POST";
    rq.adminKey = s().admin;
    rq.body = body;
    return api::adminAPI(s(), rq);
  }

  FaultFiles files;
  std::unique_ptr<api::Server> server;
  Time clockNow = Time::ofSec(1700000000);
};

}  // namespace vrd::test
