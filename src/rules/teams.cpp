#include "rules/teams.hpp"

#include <algorithm>

namespace vrd {

bool contains(const List<std::string>& l, std::string_view name) {
  return std::find(l.begin(), l.end(), name) != l.end();
}

void remove(List<std::string>& l, std::string_view name) { l.erase(std::remove(l.begin(), l.end(), name), l.end()); }

namespace {

// The team p leads; null when p has no team, the team is gone, or p does not lead it.
Team* ledTeam(DB& db, const Player& p) {
  if (p.Team.empty()) return nullptr;
  Team* t = find(db.Teams, p.Team);
  return t && t->Leader == p.Name ? t : nullptr;
}

bool full(const Team& t) { return t.Members.size() >= kTeamSize; }

// p enters the team stored under key. A hand-edited world may already list a teamless
// player as a member, or store a team under a key other than its ID: the player is
// never counted twice, and always ends up naming a team that can be found.
void enter(Team& t, std::string_view key, Player& p) {
  if (!contains(t.Members, p.Name)) t.Members.push_back(p.Name);
  p.Team = key;
}

}  // namespace

Verdict teamCreate(DB& db, Player& p, Random& rnd) {
  if (!p.Team.empty()) return kTeamAlreadyIn;
  Team t;
  t.ID = uid(rnd);
  t.Leader = p.Name;
  t.Members = {p.Name};
  // Invites and requests stay never-assigned: clients see null until the first entry.
  p.Team = t.ID;
  db.Teams.insert_or_assign(t.ID, std::move(t));
  return {};
}

Verdict teamInvite(DB& db, Player& p, Player* target) {
  Team* t = ledTeam(db, p);
  if (!t || !target || !target->Team.empty() || full(*t)) return kTeamInviteUnavailable;
  if (!contains(t->Invites, target->Name)) t->Invites.push_back(target->Name);
  return {};
}

Verdict teamRequest(DB& db, Player& p, std::string_view teamId) {
  Team* t = find(db.Teams, teamId);
  if (!t || !p.Team.empty() || full(*t)) return kTeamUnavailable;
  if (!contains(t->Requests, p.Name)) t->Requests.push_back(p.Name);
  return {};
}

Verdict teamAccept(DB& db, Player& p, Player* target) {
  Team* t = ledTeam(db, p);
  if (!t || !target || !target->Team.empty() || full(*t) || !contains(t->Requests, target->Name))
    return kTeamRequestInvalid;
  remove(t->Requests, target->Name);
  enter(*t, p.Team, *target);
  return {};
}

Verdict teamJoin(DB& db, Player& p, std::string_view teamId) {
  Team* t = find(db.Teams, teamId);
  if (!t || !p.Team.empty() || full(*t) || !contains(t->Invites, p.Name)) return kTeamInviteNeeded;
  enter(*t, teamId, p);
  remove(t->Invites, p.Name);
  return {};
}

Verdict teamLeave(DB& db, Player& p) {
  auto it = p.Team.empty() ? db.Teams.end() : db.Teams.find(p.Team);
  if (it == db.Teams.end()) return kTeamNone;
  Team& t = it->second;
  remove(t.Members, p.Name);
  p.Team.clear();
  if (t.Members.empty()) {
    db.Teams.erase(it);
  } else if (t.Leader == p.Name) {
    t.Leader = t.Members.front();
  }
  return {};
}

}  // namespace vrd
