// The administrators' endpoint on the loopback listener: an overview of the world (GET)
// and one admin action per POST, each audited and saved before the reply.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/accounts.hpp"
#include "api/admin_limits.hpp"
#include "api/envelope.hpp"
#include "api/server.hpp"
#include "api/view.hpp"
#include "rules/catalogue.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kBadAction = "Ação inválida";
constexpr std::string_view kBadConfig = "Config inválida; protocolo deve ser 1";
constexpr std::string_view kBadPrice = "Preço inválido";
constexpr std::string_view kBadPower = "Poder inválido";
constexpr std::string_view kBadTarget = "Alvo inválido ou proprietário protegido";
constexpr std::string_view kConfigMoved = "Configuração mudou desde a leitura";

// Lowers the rarity of the soul the player plays, the test soul included, not below 0.
void demote(Player& p, int64_t by) {
  if (Soul* s = active(p)) s->Rarity = s->Rarity > by ? s->Rarity - by : 0;
}

struct AdminAction {
  std::string_view name;
  void (*apply)(Player& p, int64_t now);  // null for "config", which has no target
};

constexpr auto kActions = std::to_array<AdminAction>({
    {"ban1", [](Player& p, int64_t now) { p.Ban = now + 3600; }},
    {"ban24", [](Player& p, int64_t now) { p.Ban = now + 86400; }},
    {"ban7", [](Player& p, int64_t now) { p.Ban = now + 604800; }},
    {"unban", [](Player& p, int64_t) { p.Ban = 0; }},
    {"mute5", [](Player& p, int64_t now) { p.Mute = now + 300; }},
    {"mute10", [](Player& p, int64_t now) { p.Mute = now + 600; }},
    {"grant", [](Player& p, int64_t) { p.Admin = true; }},
    {"revoke",
     [](Player& p, int64_t) {
       p.Admin = false;
       p.Trial.reset();
     }},
    {"demote1", [](Player& p, int64_t) { demote(p, 1); }},
    {"demote2", [](Player& p, int64_t) { demote(p, 2); }},
    {"config", nullptr},
});

// The text refusing c, or empty when c may replace the configuration.
std::string_view checkConfig(const std::optional<Config>& c) {
  if (!c || c->MinProtocol != 1 || c->FusionCosts.size() != kFusionCostCount || c->Powers.empty()) return kBadConfig;
  for (int64_t cost : c->FusionCosts)
    if (cost < 0 || cost > kMaxFusionCost) return kBadPrice;
  for (const auto& [hero, power] : c->Powers)
    if (power < kMinPower || power > kMaxPower) return kBadPower;
  return {};
}

// The configuration's revision: a tag of its JSON, so that the same configuration has the
// same tag whoever saved it and across restarts. FNV-1a, 64 bits: a tag tells an
// operator's own edits apart, no adversary's.
std::string configTag(Server& s) REQUIRES(s.mu) {
  uint64_t h = 0xcbf29ce484222325;
  for (unsigned char c : s.configText.of(s.db.Config)) h = (h ^ c) * 0x100000001b3;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag(18, '"');
  for (int i = 0; i < 16; ++i) tag[1 + i] = kHex[(h >> (60 - 4 * i)) & 0xf];
  return tag;
}

// Whether an If-Match list names tag (compared strongly) or is "*".
bool matches(std::string_view list, std::string_view tag) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*" || item == tag) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A "config" sent with If-Match for a configuration that changed since: 412, with the
// configuration as it is now and its tag, for the panel to merge its edits again.
bool refuseStale(Server& s, const Request& rq, Response& rs) REQUIRES(s.mu) {
  if (rq.ifMatch.empty()) return false;
  std::string tag = configTag(s);
  if (matches(rq.ifMatch, tag)) return false;
  rs.status = 412;
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.beginObject().key("config").raw(s.configText.of(s.db.Config)).field("error", kConfigMoved).endObject();
  });
  rs.etag = std::move(tag);
  return true;
}

void overview(Server& s, Response& rs) REQUIRES(s.mu) {
  rs.etag = configTag(s);
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.beginObject().key("audit");
    write(w, s.db.Audit);
    w.key("config");
    write(w, s.db.Config);
    w.key("players").beginArray();
    for (const auto& [name, p] : s.db.Players) writePublic(w, p);
    w.endArray().endObject();
  });
}

// Everything after the key check.
Locked adminLocked(Server& s, const Request& rq) REQUIRES(s.mu) {
  Locked done;
  Response& rs = done.reply;
  if (rq.method == "GET") {
    overview(s, rs);
    return done;
  }
  Req req;
  if (!decode(rq, rs, req)) return done;
  auto act = std::find_if(kActions.begin(), kActions.end(), [&](const AdminAction& a) { return a.name == req.Action; });
  if (act == kActions.end()) {
    fail(rs, 400, kBadAction);
    return done;
  }
  const Time now = s.clock();
  if (!act->apply) {
    if (refuseStale(s, rq, rs)) return done;
    if (std::string_view bad = checkConfig(req.Config); !bad.empty()) {
      fail(rs, 400, bad);
      return done;
    }
    s.db.Config = std::move(*req.Config);
    rs.etag = configTag(s);
  } else {
    Player* target = find(s.db.Players, lower(req.Target));
    if (!target || target->Owner) {
      fail(rs, 400, kBadTarget);
      return done;
    }
    act->apply(*target, now.sec());
  }
  audit(s.db, "Admin: " + req.Action + " " + req.Target, now);
  done.ticket = changed(s);
  reply(rs, [](json::Writer& w) { w.beginObject().field("ok", true).endObject(); });
  return done;
}

}  // namespace

Response adminAPI(Server& s, const Request& rq) {
  // The key is checked before the lock: a caller without it never holds up the game.
  if (Response rs; withoutAdminKey(s, rq, rs)) return rs;
  return runAndCommit(s, [&] {
    s.mu.assertHeld();
    return adminLocked(s, rq);
  });
}

}  // namespace vrd::api
