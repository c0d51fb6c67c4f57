// POST /api/action: every player action goes through here.
#include "api/action.hpp"

#include <algorithm>
#include <array>

#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "api/view.hpp"
#include "farming/attack.hpp"
#include "rules/catalogue.hpp"
#include "rules/combat.hpp"
#include "rules/personal.hpp"
#include "rules/souls.hpp"
#include "rules/teams.hpp"
#include "rules/trades.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kUnsupported = "Ação não suportada";
constexpr std::string_view kDowned = "Aguarde o resgate ou o respawn";

// The parts of the server an action may use. They are gathered, and the action runs,
// while the world lock is held.
struct Guarded {
  std::vector<FarmEnemy>& farm;
  DB& db;
  Random* rnd;
};

// What an action sees: the world, the caller, the frame's findings and the request.
struct Ctx {
  Guarded s;
  Player& me;
  Soul* soul;       // the active soul, looked up before anything else
  Player* target;   // the player named by "target", lower-cased
  const Req& req;
  Time now;
};

Verdict attack(Ctx& c) {
  if (!c.req.ID.empty()) return attackFarm(c.s.farm, c.s.db, c.me, c.req.Action, c.req.ID, c.now, *c.s.rnd);
  return attackPlayer(c.s.db.Config, c.me, c.target, c.req.Action, c.now);
}

using Handler = Verdict (*)(Ctx&);
struct Entry {
  std::string_view name;
  Handler run;
};

// The whole vocabulary, sorted by name for the lookup.
constexpr auto kActions = [] {
  std::array<Entry, 31> a = {{
      {"move", [](Ctx& c) { return move(c.me, c.req.X, c.req.Z, c.req.Yaw, c.now); }},
      {"mine", [](Ctx& c) { return mine(c.me, c.now); }},
      {"rest", [](Ctx& c) { return rest(c.me, c.now); }},
      {"claim_rest", [](Ctx& c) { return claimRest(c.me, c.now); }},
      {"train", [](Ctx& c) { return train(c.me, c.soul, c.now); }},
      {"charge", [](Ctx& c) { return charge(c.me, c.now); }},
      {"transform", [](Ctx& c) { return transform(c.me, c.soul, c.req.Value); }},
      {"pvp", [](Ctx& c) { return pvp(c.me, c.req.Value); }},
      {"arena", [](Ctx& c) { return arena(c.me, c.s.db.Config, c.req.Value); }},
      {"medic", [](Ctx& c) { return medic(c.me, c.req.Value); }},
      {"equip", [](Ctx& c) { return equip(c.me, c.req.ID); }},
      {"logout", [](Ctx& c) { return logout(c.me); }},
      {"fragment", [](Ctx& c) { return fragment(c.me, c.now); }},
      {"cube", [](Ctx& c) { return cube(c.me, *c.s.rnd); }},
      {"gem_cube", [](Ctx& c) { return gemCube(c.me, *c.s.rnd); }},
      {"fusion", [](Ctx& c) { return fusion(c.me, c.req.IDs ? &*c.req.IDs : nullptr, c.s.db.Config, *c.s.rnd); }},
      {"trial", [](Ctx& c) { return setTrial(c.me, c.req.Value, c.req.Rev, c.req.Level); }},
      {"hit", attack},
      {"skill", attack},
      {"ultimate", attack},
      {"rescue", [](Ctx& c) { return rescue(c.me, c.target, c.now); }},
      {"team_create", [](Ctx& c) { return teamCreate(c.s.db, c.me, *c.s.rnd); }},
      {"team_invite", [](Ctx& c) { return teamInvite(c.s.db, c.me, c.target); }},
      {"team_request", [](Ctx& c) { return teamRequest(c.s.db, c.me, c.req.ID); }},
      {"team_accept", [](Ctx& c) { return teamAccept(c.s.db, c.me, c.target); }},
      {"team_join", [](Ctx& c) { return teamJoin(c.s.db, c.me, c.req.ID); }},
      {"team_leave", [](Ctx& c) { return teamLeave(c.s.db, c.me); }},
      {"trade_create", [](Ctx& c) { return tradeCreate(c.s.db, c.me, c.target, c.now, *c.s.rnd); }},
      {"trade_offer", [](Ctx& c) { return tradeOffer(c.s.db, c.me, c.req.Target, c.req.Rev, c.req.ID); }},
      {"trade_cancel", [](Ctx& c) { return tradeCancel(c.s.db, c.me, c.req.Target); }},
      {"trade_confirm", [](Ctx& c) { return tradeConfirm(c.s.db, c.me, c.req.Target, c.req.Rev, c.now); }},
  }};
  std::sort(a.begin(), a.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
  return a;
}();

Handler lookup(std::string_view name) {
  auto it = std::lower_bound(kActions.begin(), kActions.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != kActions.end() && it->name == name ? it->run : nullptr;
}

}  // namespace

void settleDowned(Player& p, int64_t now) {
  if (p.DownedUntil != 0 && now >= p.DownedUntil) {
    p.DownedUntil = 0;
    p.X = 125;
    p.Z = 125;
    p.SavedForm = 0;
    p.SpawnUntil = now + 15;
  }
}

Verdict apply(Server& s, Player& me, const Req& req, Time now) {
  const std::string_view name = req.Action;
  Soul* soul = active(me);
  if (me.RestAt != 0 && name != "claim_rest" && name != "logout" && name != "rest" && name != "move") me.RestAt = 0;
  Player* target = find(s.db.Players, lower(req.Target));
  // Who this action may change, for the next save: the caller, the target, and the two
  // sides of the trade it confirms.
  s.saveCache.touch(me.Name);
  if (target) s.saveCache.touch(target->Name);
  if (const Trade* t = name == "trade_confirm" ? find(s.db.Trades, req.Target) : nullptr) {
    s.saveCache.touch(t->A);
    s.saveCache.touch(t->B);
  }
  const bool mayActDowned = name == "logout" || name == "rest";
  if (now.sec() < me.DownedUntil && !mayActDowned) return kDowned;
  settleDowned(me, now.sec());
  Handler run = lookup(name);
  if (!run) return kUnsupported;

  Ctx c{{s.farm, s.db, s.rnd.get()}, me, soul, target, req, now};
  return run(c);
}

namespace {

// The request after its body was read. A saved change sets ticket.
Response actionLocked(Server& s, const Request& rq, const Req& req, uint64_t& ticket) REQUIRES(s.mu) {
  Response rs;
  const Time now = s.clock();
  std::string error;
  Player* me = auth(s, rq, now, error);
  if (!me) {
    fail(rs, 401, error);
    return rs;
  }
  if (Verdict v = apply(s, *me, req, now); !v.ok()) {
    fail(rs, 400, v.text());
    return rs;
  }
  if (req.Action != "move") ticket = changed(s);
  reply(rs, [&](json::Writer& w) {
    w.beginObject().field("ok", true).key("player");
    writePublic(w, *me);
    w.endObject();
  });
  return rs;
}

}  // namespace

Response action(Server& s, const Request& rq) {
  Response rs;
  Req req;
  if (!decode(rq, rs, req)) return rs;
  uint64_t ticket = 0;
  {
    MutexLock lock(s.mu);
    rs = actionLocked(s, rq, req, ticket);
  }
  return committed(s, std::move(rs), ticket);
}

bool moveAtOnce(Server& s, const Request& rq, Response& rs) {
  Req req;
  if (rq.method != "POST" || rq.bodyTooLarge || !readRequest(rq.body, req).empty() || req.Action != "move")
    return false;
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  uint64_t ticket = 0;  // a move is never saved on its own
  rs = actionLocked(s, rq, req, ticket);
  return true;
}

}  // namespace vrd::api
