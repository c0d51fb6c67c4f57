// The one server object. It owns the world, the sessions and the creatures for the life
// of the process.
//
// Locking: one mutex, mu, guards everything reachable from the server except the four
// texts set at start (path and the three codes) and the saver (api/saver.hpp), which
// has a lock of its own. Each API handler takes mu from its first access to the world until its
// reply is written; the creature tick and the autosave take it for one tick or one
// save. Nothing else locks, so every game rule runs strictly one at a time. Static
// files never touch the server. The compiler checks these rules (GUARDED_BY, REQUIRES,
// EXCLUDES); a function named "…Locked" expects its caller to hold mu. The check looks
// at each lambda on its own, so a lambda run under the lock by code that knows nothing
// of it (a reply writer, an algorithm) says s.mu.assertHeld() first.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "api/health.hpp"
#include "api/http.hpp"
#include "api/streams.hpp"
#include "base/clock.hpp"
#include "base/mutex.hpp"
#include "base/random.hpp"
#include "base/status.hpp"
#include "farming/farm.hpp"
#include "guard/login_guard.hpp"
#include "metrics/metrics.hpp"
#include "store/backup.hpp"
#include "store/history.hpp"
#include "store/store.hpp"
#include "world/config_text.hpp"
#include "world/json_forms.hpp"
#include "world/records.hpp"

namespace vrd::api {

// What a login grants: the session of a token, held in Server::sessions.
struct LoginSession {
  std::string Name;
  int64_t Expires = 0;  // valid while now <= Expires
};

class Saver;

struct Server {
  Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  Mutex mu;
  std::vector<FarmEnemy> farm GUARDED_BY(mu);
  DB db GUARDED_BY(mu);
  std::unordered_map<std::string, LoginSession> sessions GUARDED_BY(mu);
  // Names of the players seen within the online window, and of some who left since:
  // listings, counts and the creature tick look here instead of at every account.
  std::vector<std::string> seen GUARDED_BY(mu);
  // The open streams of state (api/push.hpp).
  Streams streams GUARDED_BY(mu);
  // The configuration's JSON, for the replies that carry it.
  ConfigText configText GUARDED_BY(mu);
  uint64_t changes GUARDED_BY(mu) = 0;  // changes made so far; the last one is the newest ticket
  // The backup directory's writer (store/backup.hpp), fed by history; null without one.
  std::unique_ptr<store::Backup> backup;
  // Every saved change, for the operator (store/history.hpp); null when none is kept. Fed
  // by the saver's leader (api/saver.hpp).
  std::unique_ptr<store::History> history;
  // Where the server's own log lines go: the slow-save hint, a failed fold.
  std::function<void(std::string_view)> log = [](std::string_view) {};
  std::string invite;        // registers while the server is not public
  std::string admin;         // the admin API key
  std::string ownerCode;     // registers the owner, once
  metrics::Metrics metrics;  // safe without the lock
  guard::LoginGuard guard;   // login limits and the digest pool; a lock of its own
  Health health;             // safe without the lock

  // Sources of time and randomness; tests replace them.
  std::function<Time()> clock GUARDED_BY(mu) = vrd::now;
  std::unique_ptr<Random> rnd GUARDED_BY(mu) = std::make_unique<SystemRandom>();

  // Every save, the journal's folds and the hand-over of the files (api/saver.hpp). Last,
  // so that it goes first: a fold still running uses the members above.
  const std::unique_ptr<Saver> saver;
};

// How saves reach the disk: the whole world file each time, or a journal beside it.
using SaveMode = store::Mode;

// Builds the server: creatures at home, default configuration, then the world file on
// top, and the journal beside it when there is one (in world mode it is then folded into
// the world file and removed). A world file that is not valid, or a damaged journal, is
// an error (the caller ends the process). log is the server's log.
Status newServer(const std::string& path, const std::string& invite, const std::string& admin,
                 const std::string& ownerCode, std::unique_ptr<Server>& out, SaveMode mode = SaveMode::World,
                 std::function<void(std::string_view)> log = {}, store::FileSystem& files = store::systemFiles());

// Marks a change to the world that must be saved before its reply; its ticket.
inline uint64_t changed(Server& s) REQUIRES(s.mu) { return ++s.changes; }

// What a handler's step under the world lock leaves: its reply, and the change that must
// be saved before the reply goes (0: none).
struct Locked {
  Response reply;
  uint64_t ticket = 0;
};

// The reply of a step that left done: done.reply once its change is saved, else 500
// "Falha ao salvar".
Response committed(Server& s, Locked done) EXCLUDES(s.mu);

// The one shape of a handler that may change the world: takes the world lock, runs step,
// lets the lock go and commits what step left. step returns a Locked; a step that
// returns std::optional<Locked> may return nothing, having changed nothing (a login
// whose digest no longer fits the world), and then so does this. The check looks at a
// lambda on its own: step says s.mu.assertHeld() first.
template <class Step>
auto runAndCommit(Server& s, Step&& step) EXCLUDES(s.mu) {
  auto done = [&] {
    MutexLock lock(s.mu);
    return step();
  }();
  if constexpr (std::is_same_v<decltype(done), Locked>) {
    return committed(s, std::move(done));
  } else {
    return done ? std::optional<Response>(committed(s, std::move(*done))) : std::nullopt;
  }
}

// The clock's reading now, in Unix milliseconds.
int64_t wallMs(Server& s) EXCLUDES(s.mu);

// Keeps history of every saved change from now on (none when o.keepDays is 0): the
// segments left open are closed, those past the kept days dropped. Right after
// newServer, before any change or save.
Status openHistory(Server& s, store::History::Options o, store::FileSystem& files = store::systemFiles())
    EXCLUDES(s.mu);

// A JSON endpoint as the network layer runs it. The full handler may wait for the
// world lock and for a save, so it runs where waiting is allowed. The quick one, where
// an endpoint has it, answers on the calling thread a request that saves nothing (a
// state poll, the manifest, a move; a login refused before its digest) when the lock it
// needs is free at this very moment,
// and otherwise returns false having done nothing: the commonest requests skip a hop to
// another thread, and the calling thread never waits. Its rs comes fresh but for the
// capacity of its body, a buffer the caller uses again from reply to reply.
struct Handlers {
  Response (*full)(Server&, const Request&) = nullptr;
  bool (*quick)(Server&, const Request&, Response&) = nullptr;
};

// The HTTP handlers of the JSON endpoints.
Response login(Server& s, const Request& rq) EXCLUDES(s.mu);
Response state(Server& s, const Request& rq) EXCLUDES(s.mu);
Response action(Server& s, const Request& rq) EXCLUDES(s.mu);
Response serveManifest(Server& s, const Request& rq) EXCLUDES(s.mu);
Response adminAPI(Server& s, const Request& rq) EXCLUDES(s.mu);
// GET /api/admin/online: {"online": [{"last_seen", "name", "via": "stream" or "poll"}]}.
Response adminOnline(Server& s, const Request& rq) EXCLUDES(s.mu);

// Their quick forms.
bool stateAtOnce(Server& s, const Request& rq, Response& rs) EXCLUDES(s.mu);
bool manifestAtOnce(Server& s, const Request& rq, Response& rs) EXCLUDES(s.mu);
bool moveAtOnce(Server& s, const Request& rq, Response& rs) EXCLUDES(s.mu);
bool loginAtOnce(Server& s, const Request& rq, Response& rs) EXCLUDES(s.mu);

inline constexpr Handlers kLogin{login, loginAtOnce};
inline constexpr Handlers kState{state, stateAtOnce};
inline constexpr Handlers kAction{action, moveAtOnce};
inline constexpr Handlers kManifest{serveManifest, manifestAtOnce};
inline constexpr Handlers kAdmin{adminAPI};
inline constexpr Handlers kAdminOnline{adminOnline};

}  // namespace vrd::api
