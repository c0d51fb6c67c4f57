#include "api/server.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "api/envelope.hpp"
#include "api/guarded.hpp"
#include "api/rule_sheet.hpp"

namespace vrd::api {

namespace {

// One save, led by the calling thread: stage runs under the world lock and says how many
// bytes write, run without it, will write.
Committer::Outcome leadSave(Server& s, const std::function<size_t(DB&)>& stage, const std::function<Status()>& write)
    EXCLUDES(s.mu) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t upTo, taken;
  size_t bytes;
  {
    MutexLock world(s.mu);
    upTo = s.changes;
    taken = upTo - std::exchange(s.changesTaken, upTo);
    // Before the store takes the noted changes, which history reads too.
    if (s.history) s.history->stage(s.db, s.clock().ms);
    bytes = stage(s.db);
  }
  Status st = write();
  // Handed over once on the disk; the history's flush writes it, off this reply's path.
  if (s.history) s.history->written(st.ok());
  s.metrics.save(st.ok(), metrics::secondsSince(start), bytes, taken);
  if (s.store->full()) s.commits.foldWanted = true;
  return {upTo, std::move(st)};
}

Committer::Outcome leadSave(Server& s) EXCLUDES(s.mu) {
  return leadSave(
      s, [&s](DB& db) { return s.store->stage(db); }, [&s] { return s.store->write(); });
}

// A ticket for every change made so far, taken under the world lock.
uint64_t takeTicket(Server& s) EXCLUDES(s.mu) {
  MutexLock lock(s.mu);
  return changed(s);
}

// What a fold asks of the server: the world lock and turns as the commit's leader.
class Host final : public store::FoldHost {
 public:
  explicit Host(Server& s) : s_(s) {}
  Status save(const std::function<size_t(DB&)>& underLock, const std::function<Status()>& write) override {
    // Another leader's save may serve the ticket first; then try again, until this one
    // leads a save of its own.
    for (;;) {
      const uint64_t ticket = takeTicket(s_);
      bool led = false;
      Status st = s_.commits.wait(ticket, [&] {
        led = true;
        return leadSave(s_, underLock, write);
      });
      if (led) return st;
    }
  }
  void withWorld(const std::function<void(const DB&)>& f) override {
    MutexLock world(s_.mu);
    f(s_.db);
  }
  void lead(const std::function<void()>& f) override { s_.commits.lead(f); }

 private:
  Server& s_;
};

Status runFold(Server& s) {
  Host host(s);
  return s.store->fold(host);
}

void foldInBackground(Server& s) {
  if (s.commits.folding.exchange(true)) return;
  MutexLock lock(s.commits.folderMu);
  if (s.commits.folder.joinable()) s.commits.folder.join();  // the previous one has ended, or is ending
  s.commits.folder = std::thread([&s] {
    guarded(s.log, "fold", [&s] {
      if (Status st = runFold(s); !st.ok()) s.log(st.message());
    });
    s.commits.folding = false;
  });
}

// Saves every change up to ticket, leading the save if nobody else is.
Status saveUpTo(Server& s, uint64_t ticket) EXCLUDES(s.mu) {
  Status st = s.commits.wait(ticket, [&s] { return leadSave(s); });
  if (s.commits.foldWanted.exchange(false)) foldInBackground(s);
  return st;
}

void manifestLocked(Server& s, Response& rs) REQUIRES(s.mu) {
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.raw(s.configText.of(s.db.Config));
  });
}

}  // namespace

Server::~Server() { commits.joinFold(); }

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
    // The store logs through the server, whose log tests may replace.
    auto log = [server = s.get()](std::string_view line) { server->log(line); };
    if (Status st = store::openStore(files, mode, path, s->db, log, s->store); !st.ok()) return st;
  }
  ruleSheet();  // written now, so that no player's request pays for it
  out = std::move(s);
  return {};
}

Status saveWorld(Server& s) {
  if (s.store->wantsFold()) return foldJournal(s);
  return saveUpTo(s, takeTicket(s));
}

Status handFilesOver(Server& s) {
  s.store->holdFolds(true);
  Status st = saveUpTo(s, takeTicket(s));
  s.commits.joinFold();
  if (s.history) s.history->flush(wallMs(s));
  return st;
}

void takeFilesBack(Server& s) {
  s.store->forgetFiles();
  s.store->holdFolds(false);
  if (s.history) s.history->forgetFiles();
  // The other process may have made a copy and removed the files this one appended to:
  // a history file of its own again, which follows whatever copy is there.
  if (s.backup)
    if (Status st = s.backup->open(wallMs(s)); !st.ok()) s.log("Backup: " + st.message());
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

Status foldJournal(Server& s) {
  if (s.commits.folding.exchange(true)) {
    return saveUpTo(s, takeTicket(s));
  }
  Status st = runFold(s);
  s.commits.folding = false;
  return st;
}

Response committed(Server& s, Response rs, uint64_t ticket) {
  if (ticket != 0 && !saveUpTo(s, ticket).ok()) {
    Response failed;
    fail(failed, 500, kSaveFailed);
    return failed;
  }
  return rs;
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
