// GET or POST /api/state: the polled picture of the caller's world.
#include "api/accounts.hpp"
#include "api/action.hpp"
#include "api/envelope.hpp"
#include "api/push.hpp"
#include "api/view.hpp"
#include "farming/farm.hpp"
#include "rules/catalogue.hpp"
#include "rules/knockout.hpp"
#include "world/json_forms.hpp"

namespace vrd::api {

namespace {

// Another online player as the caller sees it; keys in ascending byte order.
void writeOther(json::Writer& w, const Player& p, const Soul& s) {
  w.beginObject()
      .field("downed_until", p.DownedUntil)
      .field("form", p.Form)
      .field("hero", s.Hero)
      .field("hp", p.HP)
      .field("level", level(&s, p))
      .field("medic", p.Medic)
      .field("model", modelID(&s))
      .field("name", p.Name)
      .field("pvp", p.PvP)
      .field("team", p.Team)
      .field("x", p.X)
      .field("yaw", p.Yaw)
      .field("z", p.Z)
      .endObject();
}

// A trade as a generic object (sorted keys, numbers as doubles) with the offered souls.
void writeTradeEntry(json::Writer& w, DB& db, const Trade& t) {
  // Leaves the key out altogether when the owner is not found or owns no soul with the offered ID,
  // so detail_a and detail_b may each be missing.
  auto detail = [&](std::string_view key, const std::string& owner, const std::string& offer) {
    if (const Player* p = find(db.Players, owner))
      if (auto s = soul(*p, offer)) w.key(key), write(w, *s);
  };
  w.beginObject().field("a", t.A).field("accept_a", t.AcceptA).field("accept_b", t.AcceptB).field("b", t.B);
  detail("detail_a", t.A, t.OfferA);
  detail("detail_b", t.B, t.OfferB);
  w.field("id", t.ID)
      .field("offer_a", t.OfferA)
      .field("offer_b", t.OfferB)
      .field("rev", static_cast<double>(t.Rev))
      .endObject();
}

}  // namespace

// The caller holds the world lock. One clock reading serves the session check, the downed timer
// and the online list, so they agree within a reply. When auth returns null, its text goes out in
// rs as a 401 and stays in error for the caller.
void stateLocked(Server& s, const Request& rq, Response& rs, std::string& error) {
  const Time now = s.clock();
  const int64_t t = now.sec();
  Player* me = auth(s, rq, now, error);
  if (!me) return fail(rs, 401, error);
  // Must run before the reply is written, which then shows the settled record: with DownedUntil
  // 100 and t 100 the player is moved to 125, 125 and SpawnUntil becomes 115. Other players are
  // written as they stand.
  settleDowned(*me, t);

  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    // Keys go out in ascending byte order, so a new one belongs at its sorted place.
    w.beginObject().key("areas").raw(areasText()).key("config").raw(s.configText.of(s.db.Config));
    w.field("effective_level", level(active(*me), *me)).key("enemies").beginArray();
    for (const FarmEnemy* e : farmView(s.farm, *me)) write(w, *e);
    w.endArray().key("others").beginArray();
    for (const Player* p : onlineViews(s, t)) {
      // Only players with the caller's own Arena value are shown.
      if (p->Name == me->Name || p->Arena != me->Arena) continue;
      if (const Soul* soul = active(*p)) writeOther(w, *p, *soul);
    }
    w.endArray().key("player");
    writePublic(w, *me);
    w.field("protocol", 1).key("teams").beginObject();
    for (const auto& [id, team] : s.db.Teams) w.key(id), write(w, team);
    w.endObject().key("trades").beginArray();
    for (const auto& [id, trade] : s.db.Trades)
      if (trade.A == me->Name || trade.B == me->Name) writeTradeEntry(w, s.db, trade);
    w.endArray().endObject();
  });
}

// Filters nothing by viewer, unlike stateLocked, so one text serves every stream. Its five parts
// are told apart by position, not by key.
void stateShared(Server& s, int64_t now, std::string& out) {
  out.clear();
  json::Writer w(out);
  w.beginArray().raw(s.configText.of(s.db.Config)).beginArray();
  for (const FarmEnemy& e : s.farm) write(w, e);
  w.endArray().beginArray();
  for (const Player* p : onlineViews(s, now)) {
    // stateLocked picks players by Arena and drops those without an active soul; writing the flag,
    // and a bare name for the latter, makes the text change when either does.
    w.boolean(p->Arena);
    if (const Soul* soul = active(*p))
      writeOther(w, *p, *soul);
    else
      w.str(p->Name);
  }
  w.endArray().beginObject();
  for (const auto& [id, team] : s.db.Teams) w.key(id), write(w, team);
  w.endObject().beginArray();
  for (const auto& [id, trade] : s.db.Trades) writeTradeEntry(w, s.db, trade);
  w.endArray().endArray();
}

Response state(Server& s, const Request& rq) {
  Response rs;
  std::string error;
  MutexLock lock(s.mu);
  stateLocked(s, rq, rs, error);
  return rs;
}

bool stateAtOnce(Server& s, const Request& rq, Response& rs) {
  if (!s.mu.tryLock()) return false;
  // tryLock already took the mutex; Adopt only takes over its release.
  MutexLock lock(s.mu, MutexLock::Adopt{});
  std::string error;
  stateLocked(s, rq, rs, error);
  return true;
}

}  // namespace vrd::api
