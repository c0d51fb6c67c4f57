// GET /api/admin/online on the admin listener: who is online now, by the same rule as
// every listing and count of the game (seen within the last 20 s), when each was last
// seen, and whether its session keeps it online over an open stream or by polling.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "api/server.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kGetOnly = "GET obrigatório";

// The names whose current session has a stream open now.
std::unordered_set<std::string> streaming(const Server& s) REQUIRES(s.mu) {
  std::unordered_set<std::string> names;
  for (const auto& stream : s.streams.open) {
    if (stream->ended || !stream->sink || stream->sink->closed) continue;
    if (auto it = s.sessions.find(stream->session); it != s.sessions.end()) names.insert(it->second.Name);
  }
  return names;
}

void onlineLocked(Server& s, Response& rs) REQUIRES(s.mu) {
  const int64_t now = s.clock().sec();
  std::vector<const Player*> players;
  for (const Player* p : onlinePlayers(s, now)) players.push_back(p);
  std::sort(players.begin(), players.end(), [](const Player* a, const Player* b) { return a->Name < b->Name; });
  const std::unordered_set<std::string> streams = streaming(s);
  reply(rs, [&](json::Writer& w) {
    w.beginObject().key("online").beginArray();
    for (const Player* p : players)
      w.beginObject()
          .field("last_seen", p->LastSeen)
          .field("name", p->Name)
          .field("via", streams.count(p->Name) ? "stream" : "poll")
          .endObject();
    w.endArray().endObject();
  });
}

}  // namespace

Response adminOnline(Server& s, const Request& rq) {
  Response rs;
  // As for the admin endpoint: the key before anything else, and before the lock.
  if (withoutAdminKey(s, rq, rs)) return rs;
  if (rq.method != "GET") {
    fail(rs, 405, kGetOnly);
    return rs;
  }
  MutexLock lock(s.mu);
  onlineLocked(s, rs);
  return rs;
}

}  // namespace vrd::api
