// POST /api/action: every player action goes through here.
#include "api/action.hpp"

#include <algorithm>
#include <array>

#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "api/push.hpp"
#include "api/view.hpp"
#include "farming/attack.hpp"
#include "rules/attacks.hpp"
#include "rules/catalogue.hpp"
#include "rules/combat.hpp"
#include "rules/knockout.hpp"
#include "rules/personal.hpp"
#include "rules/souls.hpp"
#include "rules/teams.hpp"
#include "rules/trades.hpp"
#include "world/common_rules.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kUnsupported = "Ação não suportada";
constexpr std::string_view kDowned = "Aguarde o resgate ou o respawn";

// The parts of the server an action may use. They are gathered, and the action runs,
// while the world lock is held.
struct WorldParts {
  std::vector<FarmEnemy>& farm;
  DB& db;
  Random* rnd;
};

// What an action sees: the world, the caller, the frame's findings and the request.
struct Ctx {
  WorldParts s;
  Player& me;
  Soul* soul;      // the active soul, looked up before anything else
  Player* target;  // the player named by "target", lower-cased
  const Req& req;
  Time now;
};

Verdict attack(Ctx& c) {
  if (!c.req.ID.empty()) return attackFarm(c.s.farm, c.s.db, c.me, c.req.Action, c.req.ID, c.now, *c.s.rnd);
  return attackPlayer(c.s.db.Config, c.me, c.target, c.req.Action, c.now);
}

using Handler = Verdict (*)(Ctx&);

// How the frame treats an action, beside its rule. The default: a success is saved, a
// downed caller may not act, and a rest in progress ends.
enum Policy : unsigned {
  kSaved = 0,
  kUnsaved = 1 << 0,      // a success is not worth a save of its own
  kWhileDowned = 1 << 1,  // allowed while the caller waits for a rescue
  kKeepsRest = 1 << 2,    // does not end a rest in progress
};

struct Entry {
  std::string_view name;
  unsigned policy;
  Handler run;
  ActionNumbers numbers{};  // what clients are told of it (the rule sheet)
  constexpr bool has(Policy p) const { return (policy & p) != 0; }
};

constexpr ActionNumbers numbersOf(const Attack& a) { return {a.cost, a.cooldownSec, a.range}; }

// The whole vocabulary, one row per action: a new action is its rule and its row here.
constexpr auto kRows = std::to_array<Entry>({
    {"move", kUnsaved | kKeepsRest, [](Ctx& c) { return move(c.me, c.req.X, c.req.Z, c.req.Yaw, c.now); }},
    {"mine", kSaved, [](Ctx& c) { return mine(c.me, c.now); }, {.cooldownSec = kMineWait}},
    {"rest", kWhileDowned | kKeepsRest, [](Ctx& c) { return rest(c.me, c.now); }, {.cooldownSec = kRestWait}},
    {"claim_rest", kKeepsRest, [](Ctx& c) { return claimRest(c.me, c.now); }, {.cooldownSec = kRestMin}},
    {"train", kSaved, [](Ctx& c) { return train(c.me, c.soul, c.now); }, {.cooldownSec = kTrainWait}},
    {"charge", kSaved, [](Ctx& c) { return charge(c.me, c.now); }, {.cooldownSec = kChargeWait}},
    {"transform", kSaved, [](Ctx& c) { return transform(c.me, c.soul, c.req.Value); }, {.ki = kFormCost}},
    {"pvp", kSaved, [](Ctx& c) { return pvp(c.me, c.req.Value); }},
    {"arena", kSaved, [](Ctx& c) { return arena(c.me, c.s.db.Config, c.req.Value); }},
    {"medic", kSaved, [](Ctx& c) { return medic(c.me, c.req.Value); }},
    {"equip", kSaved, [](Ctx& c) { return equip(c.me, c.req.ID); }},
    {"logout", kWhileDowned | kKeepsRest, [](Ctx& c) { return logout(c.me); }},
    {"fragment", kSaved, [](Ctx& c) { return fragment(c.me, c.now); }, {.cooldownSec = kFragmentWait}},
    {"cube", kSaved, [](Ctx& c) { return cube(c.me, *c.s.rnd); }},
    {"gem_cube", kSaved, [](Ctx& c) { return gemCube(c.me, *c.s.rnd); }},
    {"fusion", kSaved, [](Ctx& c) { return fusion(c.me, c.req.IDs ? &*c.req.IDs : nullptr, c.s.db.Config, *c.s.rnd); }},
    {"trial", kSaved, [](Ctx& c) { return setTrial(c.me, c.req.Value, c.req.Rev, c.req.Level); }},
    {"hit", kSaved, attack, numbersOf(kHit)},
    {"skill", kSaved, attack, numbersOf(kSkill)},
    {"ultimate", kSaved, attack, numbersOf(kUltimate)},
    {"rescue",
     kSaved,
     [](Ctx& c) { return rescue(c.me, c.target, c.now); },
     {.cooldownSec = kRescueWait, .range = kRescueReach}},
    {"team_create", kSaved, [](Ctx& c) { return teamCreate(c.s.db, c.me, *c.s.rnd); }},
    {"team_invite", kSaved, [](Ctx& c) { return teamInvite(c.s.db, c.me, c.target); }},
    {"team_request", kSaved, [](Ctx& c) { return teamRequest(c.s.db, c.me, c.req.ID); }},
    {"team_accept", kSaved, [](Ctx& c) { return teamAccept(c.s.db, c.me, c.target); }},
    {"team_join", kSaved, [](Ctx& c) { return teamJoin(c.s.db, c.me, c.req.ID); }},
    {"team_leave", kSaved, [](Ctx& c) { return teamLeave(c.s.db, c.me); }},
    {"trade_create", kSaved, [](Ctx& c) { return tradeCreate(c.s.db, c.me, c.target, c.now, *c.s.rnd); }},
    {"trade_offer", kSaved, [](Ctx& c) { return tradeOffer(c.s.db, c.me, c.req.Target, c.req.Rev, c.req.ID); }},
    {"trade_cancel", kSaved, [](Ctx& c) { return tradeCancel(c.s.db, c.me, c.req.Target); }},
    {"trade_confirm", kSaved, [](Ctx& c) { return tradeConfirm(c.s.db, c.me, c.req.Target, c.req.Rev, c.now); }},
});

// The same rows sorted by name, for the lookup.
constexpr auto kActions = [] {
  auto a = kRows;
  std::sort(a.begin(), a.end(), [](const Entry& x, const Entry& y) { return x.name < y.name; });
  return a;
}();

constexpr auto kInfos = [] {
  std::array<ActionInfo, kRows.size()> out{};
  for (size_t i = 0; i < kRows.size(); ++i)
    out[i] = {kRows[i].name, kRows[i].numbers, kRows[i].has(kKeepsRest), kRows[i].has(kWhileDowned)};
  return out;
}();

// The row of an action name; null for a name outside the vocabulary.
const Entry* lookup(std::string_view name) {
  auto it = std::lower_bound(kActions.begin(), kActions.end(), name,
                             [](const Entry& e, std::string_view n) { return e.name < n; });
  return it != kActions.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

std::span<const ActionInfo> actionTable() { return kInfos; }

const ActionInfo* actionInfo(std::string_view name) {
  auto it = std::find_if(kInfos.begin(), kInfos.end(), [&](const ActionInfo& a) { return a.name == name; });
  return it != kInfos.end() ? &*it : nullptr;
}

Verdict apply(Server& s, Player& me, const Req& req, Time now) {
  const Entry* entry = lookup(req.Action);
  Soul* soul = active(me);
  if (me.RestAt != 0 && !(entry && entry->has(kKeepsRest))) me.RestAt = 0;
  Player* target = find(s.db.Players, lower(req.Target));
  if (now.sec() < me.DownedUntil && !(entry && entry->has(kWhileDowned))) return kDowned;
  settleDowned(me, now.sec());
  if (!entry) return kUnsupported;

  Ctx c{{s.farm, s.db, s.rnd.get()}, me, soul, target, req, now};
  return entry->run(c);
}

namespace {

// The request after its body was read. Without the view, a success answers
// {"ok":true}: over a stream, whose next push shows it. The reply is written into into,
// whose body's buffer the quick form uses again from reply to reply.
Locked actionLocked(Server& s, const Request& rq, const Req& req, bool withView, Response into = {}) REQUIRES(s.mu) {
  Locked done{std::move(into)};
  const Time now = s.clock();
  std::string error;
  Player* me = auth(s, rq, now, error);
  if (!me) {
    fail(done.reply, 401, error);
    return done;
  }
  const Verdict v = apply(s, *me, req, now);
  // A stream shows its player the outcome at once; others see it at the next tick.
  if (req.Action != "move") pushAfterAction(s, rq, req.Action, v.ok());
  if (!v.ok()) {
    fail(done.reply, 400, v.text());
    return done;
  }
  if (!lookup(req.Action)->has(kUnsaved)) done.ticket = changed(s);
  reply(done.reply, [&](json::Writer& w) {
    w.beginObject().field("ok", true);
    if (withView) {
      w.key("player");
      writePublic(w, *me);
    }
    w.endObject();
  });
  return done;
}

Response act(Server& s, const Request& rq, bool withView) EXCLUDES(s.mu) {
  Response rs;
  Req req;
  if (!decode(rq, rs, req)) return rs;
  return runAndCommit(s, [&] {
    s.mu.assertHeld();
    return actionLocked(s, rq, req, withView);
  });
}

bool actAtOnce(Server& s, const Request& rq, Response& rs, bool withView) EXCLUDES(s.mu) {
  Req req;
  if (rq.method != "POST" || rq.bodyTooLarge || !readRequest(rq.body, req).empty()) return false;
  // Only an action that is never saved on its own can be answered without a commit.
  if (const Entry* e = lookup(req.Action); !e || !e->has(kUnsaved)) return false;
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  rs = actionLocked(s, rq, req, withView, std::move(rs)).reply;
  return true;
}

}  // namespace

Response action(Server& s, const Request& rq) { return act(s, rq, true); }
bool moveAtOnce(Server& s, const Request& rq, Response& rs) { return actAtOnce(s, rq, rs, true); }
Response actionWithoutView(Server& s, const Request& rq) { return act(s, rq, false); }
bool actionWithoutViewAtOnce(Server& s, const Request& rq, Response& rs) { return actAtOnce(s, rq, rs, false); }

}  // namespace vrd::api
