/*
 * Carries login sessions and player fields between two server processes as JSON: one half gathers
 * them under the world lock, the other merges them into a world that already holds its players.
 */
#include "api/handover.hpp"

#include <utility>

#include "api/accounts.hpp"
#include "world/json_forms.hpp"

namespace vrd::api {

std::string handOver(Server& s) {
  Handover h;
  {
    MutexLock lock(s.mu);
    const int64_t now = s.clock().sec();
    for (const auto& [token, session] : s.sessions)
      if (now <= session.Expires) h.Sessions.push_back({token, session.Name, session.Expires});
    for (const auto& [name, p] : std::as_const(s.db.Players))
      if (p.LastSeen || p.LastHit || p.LastMove || p.LastRewardFight || p.Trial)
        h.Players.emplace(name, HandedPlayer{p.LastSeen, p.LastHit, p.LastMove, p.LastRewardFight, p.Trial});
  }
  // Written from h alone, once the lock is released, so other threads need not wait for it.
  std::string out;
  json::Writer w(out);
  write(w, h);
  return out;
}

Status takeOver(Server& s, std::string_view bytes, size_t& count) {
  Handover h;
  // On this error count keeps whatever the caller had in it.
  if (std::string error = readHandover(bytes, h); !error.empty()) return Status::error("handover: " + error);
  MutexLock lock(s.mu);
  const int64_t now = s.clock().sec();
  count = 0;
  // Expiry is tested again: a session ending at second 100 is taken at 100, dropped at 101. A
  // token already present keeps its session and is not counted.
  for (HandedSession& session : h.Sessions)
    if (!session.Token.empty() && s.db.Players.contains(session.Name) && now <= session.Expires &&
        s.sessions.emplace(std::move(session.Token), LoginSession{session.Name, session.Expires}).second)
      ++count;
  for (auto& [name, handed] : h.Players) {
    Player* p = find(s.db.Players, name);
    if (!p) continue;
    p->LastHit = handed.LastHit;
    p->LastMove = handed.LastMove;
    p->LastRewardFight = handed.LastRewardFight;
    p->Trial = std::move(handed.Trial);
    if (handed.LastSeen != 0) markSeen(s, *p, handed.LastSeen);
  }
  return {};
}

}  // namespace vrd::api
