#include "api/server.hpp"

#include "api/envelope.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

std::unique_ptr<Server> newServer(const std::string& path, const std::string& invite, const std::string& admin,
                                  const std::string& ownerCode, std::string& error) {
  auto s = std::make_unique<Server>();
  s->farm = newFarming();
  s->db.Config = defaultConfig();
  s->path = path;
  s->invite = invite;
  s->admin = admin;
  s->ownerCode = ownerCode;
  if (loadWorldFile(path, s->db, error) == LoadResult::Invalid) return nullptr;
  error.clear();
  return s;
}

std::string saveWorld(Server& s) {
  uint64_t ticket;
  {
    std::lock_guard lock(s.mu);
    ticket = s.commits.changed();
  }
  return s.commits.wait(s, ticket);
}

Response committed(Server& s, Response rs, uint64_t ticket) {
  if (ticket != 0 && !s.commits.wait(s, ticket).empty()) {
    Response failed;
    fail(failed, 500, kSaveFailed);
    return failed;
  }
  return rs;
}

Response serveManifest(Server& s, const Request&) {
  Response rs;
  std::lock_guard lock(s.mu);
  reply(rs, [&](json::Writer& w) { write(w, s.db.Config); });
  return rs;
}

}  // namespace vrd::api
