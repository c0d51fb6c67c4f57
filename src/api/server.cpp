#include "api/server.hpp"

#include <filesystem>

#include "api/envelope.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

std::unique_ptr<Server> newServer(const std::string& path, const std::string& invite, const std::string& admin,
                                  const std::string& ownerCode, std::string& error, SaveMode mode,
                                  std::function<void(std::string_view)> log) {
  auto s = std::make_unique<Server>();
  s->farm = newFarming();
  s->db.Config = defaultConfig();
  s->path = path;
  s->invite = invite;
  s->admin = admin;
  s->ownerCode = ownerCode;
  if (log) s->log = std::move(log);
  error.clear();
  auto journal = std::make_unique<Journal>(path);
  // World mode without a journal loads as it always did.
  if (mode == SaveMode::World && !std::filesystem::exists(journal->journalPath())) {
    if (loadWorldFile(path, s->db, error) == LoadResult::Invalid) return nullptr;
    error.clear();
    return s;
  }
  Status st = journal->open(s->db, s->log);
  // Back to world mode: the journal's changes go into the world file, and the journal goes.
  if (st.ok() && mode == SaveMode::World) st = journal->close(s->db);
  if (!st.ok()) {
    error = st.message();
    return nullptr;
  }
  if (mode == SaveMode::Journal) s->journal = std::move(journal);
  return s;
}

std::string saveWorld(Server& s) {
  if (s.journal && s.journal->wantsFold()) return s.commits.fold(s);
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
