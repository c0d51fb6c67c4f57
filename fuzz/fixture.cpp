/*
 * Builds an in-memory server for the fuzz harness, on a store that refuses every write. The server
 * comes first; players are then added to it together with their sessions, and requests are made
 * for them by name. Sessions and requests agree only through the "tok-" prefix, which must change
 * in both places.
 */
#include "fixture.hpp"

#include <limits>

#include "api/accounts.hpp"
#include "api/saver.hpp"
#include "base/random.hpp"
#include "farming/farm.hpp"
#include "store/store.hpp"

namespace vrd::fuzz {

namespace {

// A disk that holds nothing and takes nothing: every save fails at once, since none is
// wanted here.
class NoDisk final : public store::FileSystem {
 public:
  Status create(const std::string& path, std::unique_ptr<store::WritableFile>&) override { return none(path); }
  Status openForAppend(const std::string& path, std::unique_ptr<store::WritableFile>&) override { return none(path); }
  Status read(const std::string& path, std::string&) override { return Status::notFound(path); }
  bool exists(const std::string&) override { return false; }
  Status rename(const std::string& from, const std::string&) override { return none(from); }
  Status remove(const std::string&) override { return {}; }
  Status syncDir(const std::string& path) override { return none(path); }

 private:
  static Status none(const std::string& path) { return Status::error(path + ": no disk here"); }
};

}  // namespace

std::unique_ptr<api::Server> newFuzzServer(const Time* clock, bool arenaOpen) {
  auto s = std::make_unique<api::Server>();
  s->farm = newFarming();
  s->db.Config = defaultConfig();
  s->db.Config.Arena = arenaOpen;
  // Static, so it outlives this call and serves every server made here.
  static NoDisk disk;
  (void)s->saver->openStore(disk, store::Mode::World, "/nonexistent/world.json", {});
  // Captures the pointer, so the caller's Time must outlive the server, and advancing it shows at
  // the next reading.
  s->clock = [clock] { return *clock; };
  return s;
}

Player& addPlayer(api::Server& s, std::string_view name, Time now) {
  Player p;
  p.Name = name;
  Soul first{uid(*s.rnd), "Goku", 2, "Phantom", 1};
  // The id is copied before the next line moves the soul away.
  p.Active = first.ID;
  p.Souls.push_back(std::move(first));
  p.Coins = 1000;
  p.HP = 100;
  p.Energy = 100;
  p.X = 125;
  p.Z = 125;
  api::markSeen(s, p, now.sec());
  // The largest expiry there is, so no jump of the clock ends the session.
  s.sessions["tok-" + p.Name] = api::LoginSession{p.Name, std::numeric_limits<int64_t>::max()};
  // Adding a name again replaces the player.
  return s.db.Players.insert_or_assign(p.Name, std::move(p)).first->second;
}

api::Request clientRequest(std::string_view name) {
  api::Request rq;
  rq.method = "POST";
  rq.authorization = "Bearer tok-" + std::string(name);
  return rq;
}

}  // namespace vrd::fuzz
