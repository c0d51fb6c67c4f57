// The one server object. It owns the world, the sessions and the creatures for the life
// of the process.
//
// Locking: one mutex, mu, guards everything reachable from the server except the four
// texts set at start (path and the three codes). Each API handler takes it from its
// first access to the world until its reply is written; the creature tick and the
// autosave take it for one tick or one save. Nothing else locks, so every game rule
// runs strictly one at a time. Static files never touch the server.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/commit.hpp"
#include "api/http.hpp"
#include "farming/farm.hpp"
#include "metrics/metrics.hpp"
#include "world/clock.hpp"
#include "world/json_forms.hpp"
#include "world/random.hpp"
#include "world/records.hpp"

namespace vrd::api {

struct Session {
  std::string Name;
  int64_t Expires = 0;  // valid while now <= Expires
};

struct Server {
  std::vector<FarmEnemy> farm;
  std::mutex mu;
  DB db;
  std::unordered_map<std::string, Session> sessions;
  // Names of the players seen within the online window, and of some who left since:
  // listings, counts and the creature tick look here instead of at every account.
  std::vector<std::string> seen;
  std::string path;       // the world file
  SaveCache saveCache;    // the players' text as last saved; used by the commit leader
  Committer commits;
  std::string invite;     // registers while the server is not public
  std::string admin;      // the admin API key
  std::string ownerCode;  // registers the owner, once
  metrics::Metrics metrics;  // safe without the lock

  // Sources of time and randomness; tests replace them.
  std::function<Time()> clock = vrd::now;
  std::unique_ptr<Random> rnd = std::make_unique<SystemRandom>();
};

// Builds the server: creatures at home, default configuration, then the world file on
// top. A world file that is not valid sets error (the caller ends the process).
std::unique_ptr<Server> newServer(const std::string& path, const std::string& invite, const std::string& admin,
                                  const std::string& ownerCode, std::string& error);

// Saves the world now, through the group commit. The caller does not hold s.mu.
// Returns the error text, empty on success.
std::string saveWorld(Server& s);

// The reply of a request whose change took ticket (0: nothing to save): rs once the
// change is saved, else 500 "Falha ao salvar". The caller does not hold s.mu.
Response committed(Server& s, Response rs, uint64_t ticket);

// For the network layer: answers rq on the calling thread when it saves nothing (a
// state poll, the manifest, a move) and the world lock is free at this very moment;
// otherwise returns false having done nothing, and the caller runs handler where it may
// wait. Lets the commonest requests skip a hop to another thread.
bool answerAtOnce(Server& s, Response (*handler)(Server&, const Request&), const Request& rq, Response& rs);

// The bodies of the handlers that save nothing; the caller holds s.mu.
Response stateLocked(Server& s, const Request& rq);
Response manifestLocked(Server& s, const Request& rq);
// A "move" under a lock taken only if free; false (nothing done) for any other request.
bool moveAtOnce(Server& s, const Request& rq, Response& rs);

// The HTTP handlers of the JSON endpoints.
Response login(Server& s, const Request& rq);
Response state(Server& s, const Request& rq);
Response action(Server& s, const Request& rq);
Response serveManifest(Server& s, const Request& rq);
Response adminAPI(Server& s, const Request& rq);

}  // namespace vrd::api
