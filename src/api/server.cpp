#include "api/server.hpp"

#include <utility>

#include "api/envelope.hpp"
#include "api/rule_sheet.hpp"
#include "api/saver.hpp"

namespace vrd::api {

namespace {

void manifestLocked(Server& s, Response& rs) REQUIRES(s.mu) {
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.raw(s.configText.of(s.db.Config));
  });
}

}  // namespace

Server::Server() : saver(std::make_unique<Saver>(*this)) {}

Server::~Server() = default;

Status newServer(const std::string& path, const std::string& invite, const std::string& admin,
                 const std::string& ownerCode, std::unique_ptr<Server>& out, SaveMode mode,
                 std::function<void(std::string_view)> log, store::FileSystem& files) {
  auto s = std::make_unique<Server>();
  s->invite = invite;
  s->admin = admin;
  s->ownerCode = ownerCode;
  if (log) s->log = std::move(log);
  {
    MutexLock lock(s->mu);  // nobody else sees the server yet; the lock is for form's sake
    s->farm = newFarming();
    s->db.Config = defaultConfig();
  }
  // The store logs through the server, whose log tests may replace.
  auto storeLog = [server = s.get()](std::string_view line) { server->log(line); };
  if (Status st = s->saver->openStore(files, mode, path, storeLog); !st.ok()) return st;
  ruleSheet();  // written now, so that no player's request pays for it
  out = std::move(s);
  return {};
}

int64_t wallMs(Server& s) {
  MutexLock lock(s.mu);
  return s.clock().ms;
}

Status openHistory(Server& s, store::History::Options o, store::FileSystem& files) {
  if (o.keepDays <= 0) return {};
  auto h = std::make_unique<store::History>(files, std::move(o), [&s](std::string_view line) { s.log(line); });
  MutexLock lock(s.mu);
  if (Status st = h->open(s.db, s.clock().ms); !st.ok()) return st;
  // The world as loaded is noted whole, and history now holds it as written: the first
  // save need not compare every account again. (Nothing has changed since the load; the
  // world file's first save writes every player whatever it is told.)
  (void)s.db.Players.takeChanges();
  s.history = std::move(h);
  return {};
}

Response committed(Server& s, Locked done) {
  if (done.ticket != 0 && !s.saver->commitUpTo(done.ticket).ok()) {
    Response failed;
    fail(failed, 500, kSaveFailed);
    return failed;
  }
  return std::move(done.reply);
}

Response serveManifest(Server& s, const Request&) {
  Response rs;
  MutexLock lock(s.mu);
  manifestLocked(s, rs);
  return rs;
}

bool manifestAtOnce(Server& s, const Request&, Response& rs) {
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  manifestLocked(s, rs);
  return true;
}

}  // namespace vrd::api
