#include "fixture.hpp"

#include <limits>

#include "api/accounts.hpp"
#include "farming/farm.hpp"
#include "world/random.hpp"

namespace vrd::fuzz {

std::unique_ptr<api::Server> newFuzzServer(const Time* clock, bool arenaOpen) {
  auto s = std::make_unique<api::Server>();
  s->farm = newFarming();
  s->db.Config = defaultConfig();
  s->db.Config.Arena = arenaOpen;
  s->path = "/nonexistent/vorandel-fuzz/world.json";  // nothing here ever saves
  s->clock = [clock] { return *clock; };
  return s;
}

Player& addPlayer(api::Server& s, std::string_view name, Time now) {
  Player p;
  p.Name = name;
  Soul first{uid(*s.rnd), "Goku", 2, "Phantom", 1};
  p.Active = first.ID;
  p.Souls.push_back(std::move(first));
  p.Coins = 1000;
  p.HP = 100;
  p.Energy = 100;
  p.X = 125;
  p.Z = 125;
  api::markSeen(s, p, now.sec());
  s.sessions["tok-" + p.Name] = api::Session{p.Name, std::numeric_limits<int64_t>::max()};
  return s.db.Players.insert_or_assign(p.Name, std::move(p)).first->second;
}

api::Request clientRequest(std::string_view name) {
  api::Request rq;
  rq.method = "POST";
  rq.authorization = "Bearer tok-" + std::string(name);
  return rq;
}

}  // namespace vrd::fuzz
