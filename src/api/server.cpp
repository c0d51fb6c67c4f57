#include "api/server.hpp"

#include <utility>

#include "api/envelope.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

// Saves every change up to ticket, leading the save if nobody else is.
Status saveUpTo(Server& s, uint64_t ticket) EXCLUDES(s.mu) {
  return s.commits.wait(ticket, [&s]() -> Committer::Outcome {
    uint64_t upTo, taken;
    const std::vector<std::string_view>* pieces;
    {
      MutexLock world(s.mu);
      upTo = s.changes;
      taken = upTo - std::exchange(s.changesTaken, upTo);
      pieces = &s.saveCache.touchedPieces(s.db, s.clock().sec());
    }
    // Only the leader touches the cache, so its pieces may be written unlocked.
    const auto started = metrics::Clock::now();
    Status st = writeFileDurably(s.path, *pieces);
    uint64_t bytes = 0;
    for (std::string_view p : *pieces) bytes += p.size();
    s.metrics.save(st.ok(), metrics::secondsSince(started), bytes, taken);
    return {upTo, st};
  });
}

Response manifestLocked(Server& s, const Request&) REQUIRES(s.mu) {
  Response rs;
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    write(w, s.db.Config);
  });
  return rs;
}

}  // namespace

Status newServer(const std::string& path, const std::string& invite, const std::string& admin,
                 const std::string& ownerCode, std::unique_ptr<Server>& out) {
  auto s = std::make_unique<Server>();
  s->path = path;
  s->invite = invite;
  s->admin = admin;
  s->ownerCode = ownerCode;
  {
    MutexLock lock(s->mu);  // nobody else sees the server yet; the lock is for form's sake
    s->farm = newFarming();
    s->db.Config = defaultConfig();
    if (Status st = loadWorldFile(path, s->db); !st.ok() && !st.isNotFound()) return st;
  }
  out = std::move(s);
  return {};
}

Status saveWorld(Server& s) {
  uint64_t ticket;
  {
    MutexLock lock(s.mu);
    ticket = changed(s);
  }
  return saveUpTo(s, ticket);
}

Response committed(Server& s, Response rs, uint64_t ticket) {
  if (ticket != 0 && !saveUpTo(s, ticket).ok()) {
    Response failed;
    fail(failed, 500, kSaveFailed);
    return failed;
  }
  return rs;
}

Response serveManifest(Server& s, const Request& rq) {
  MutexLock lock(s.mu);
  return manifestLocked(s, rq);
}

bool manifestAtOnce(Server& s, const Request& rq, Response& rs) {
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  rs = manifestLocked(s, rq);
  return true;
}

}  // namespace vrd::api
