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

Response manifestLocked(Server& s, const Request&) {
  Response rs;
  reply(rs, [&](json::Writer& w) { write(w, s.db.Config); });
  return rs;
}

Response serveManifest(Server& s, const Request& rq) {
  std::lock_guard lock(s.mu);
  return manifestLocked(s, rq);
}

bool answerAtOnce(Server& s, Response (*handler)(Server&, const Request&), const Request& rq, Response& rs) {
  Response (*locked)(Server&, const Request&) = nullptr;
  if (handler == state) {
    locked = stateLocked;
  } else if (handler == serveManifest) {
    locked = manifestLocked;
  } else if (handler == action) {
    return moveAtOnce(s, rq, rs);
  }
  if (!locked) return false;
  std::unique_lock lock(s.mu, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  rs = locked(s, rq);
  return true;
}

}  // namespace vrd::api
