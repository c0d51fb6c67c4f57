// The operator's view of history and its undo, on the admin listener: a player's or the
// configuration's saved states, a soul's trail, and a restore of any of them to a second.
//
// History is read without the world lock (a week of it may take a while); a restore
// takes the lock only to check what the world holds now and to apply, then is saved
// like every admin action.
#include "api/history.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "api/accounts.hpp"
#include "api/envelope.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kBadQuery = "Consulta inválida";
constexpr std::string_view kNoHistory = "Histórico desativado";
constexpr std::string_view kUnknownPlayer = "Jogador sem histórico";
constexpr std::string_view kUnknownSoul = "Alma sem histórico";
constexpr std::string_view kNoConfig = "Configuração sem histórico";
constexpr std::string_view kBadRestore = "Restauração inválida";
constexpr std::string_view kNothingThen = "Nada salvo até esse momento";
constexpr std::string_view kNoSuchPlayer = "Jogador não encontrado";

// A reply holds at most this many changes: the newest of the window.
constexpr size_t kMaxChanges = 5000;
constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000 - 1;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The query's parameters, percent-decoded ("+" for a space); nothing for a bad escape.
std::optional<Map<std::string>> parseQuery(std::string_view q) {
  Map<std::string> out;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (part.empty()) continue;
    std::string key, value, *into = &key;
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      if (c == '=' && into == &key) {
        into = &value;
      } else if (c == '+') {
        into->push_back(' ');
      } else if (c == '%') {
        if (i + 2 >= part.size()) return std::nullopt;
        const int hi = hexDigit(part[i + 1]), lo = hexDigit(part[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        into->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
      } else {
        into->push_back(c);
      }
    }
    out.insert_or_assign(std::move(key), std::move(value));
  }
  return out;
}

// A time in seconds from the query; fallback when absent, nothing when it is no integer.
std::optional<int64_t> seconds(const Map<std::string>& q, const char* key, int64_t fallback) {
  auto it = q.find(key);
  if (it == q.end()) return fallback;
  const std::string& t = it->second;
  int64_t v = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (error != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return std::clamp<int64_t>(v, 0, kMaxSeconds);
}

// The text that finds a key or a string in a payload: the JSON string, quoted.
std::string needleFor(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

struct Change {
  int64_t at = 0;
  WorldChanges c;
};

// The entries in [fromMs, toMs] that mention needle, read.
std::vector<Change> entries(store::History& h, int64_t fromMs, int64_t toMs, std::string_view needle) {
  std::vector<Change> out;
  h.scan(fromMs, toMs, needle, [&](int64_t at, std::string_view payload) {
    Change ch{at, {}};
    if (readChanges(payload, ch.c).empty()) out.push_back(std::move(ch));
  });
  return out;
}

// The entry's audit lines; [] for a save that wrote none.
void writeAudit(json::Writer& w, const WorldChanges& c) {
  w.key("audit").beginArray();
  for (const std::string& line : c.Audit) w.str(line);
  w.endArray();
}

// Where a player stood after one entry: present (with its record) or removed.
struct PlayerState {
  int64_t at = 0;
  const Player* player = nullptr;  // null: removed
  const WorldChanges* change = nullptr;
};

std::vector<PlayerState> playerStates(const std::vector<Change>& all, const std::string& name) {
  std::vector<PlayerState> out;
  for (const Change& ch : all) {
    if (auto it = ch.c.Players.find(name); it != ch.c.Players.end())
      out.push_back({ch.at, &it->second, &ch.c});
    else if (std::find(ch.c.GonePlayers.begin(), ch.c.GonePlayers.end(), name) != ch.c.GonePlayers.end())
      out.push_back({ch.at, nullptr, &ch.c});
  }
  return out;
}

const Soul* soulIn(const Player* p, std::string_view id) {
  if (!p) return nullptr;
  for (const Soul& s : p->Souls)
    if (s.ID == id) return &s;
  return nullptr;
}

// Whoever holds the soul now, but skip; empty when nobody.
std::string holderOf(const DB& db, std::string_view id, std::string_view skip = {}) {
  for (const auto& [name, p] : db.Players)
    if (name != skip && soulIn(&p, id)) return name;
  return {};
}

Response playerHistory(store::History& h, const std::string& name, int64_t from, int64_t to) {
  Response rs;
  const std::string needle = needleFor(name);
  std::vector<Change> all = entries(h, from, to, needle);
  std::vector<PlayerState> states = playerStates(all, name);
  if (states.empty() && playerStates(entries(h, 0, kMaxSeconds * 1000, needle), name).empty()) {
    fail(rs, 404, kUnknownPlayer);
    return rs;
  }
  const size_t skip = states.size() > kMaxChanges ? states.size() - kMaxChanges : 0;
  reply(rs, [&](json::Writer& w) {
    w.beginObject().key("changes").beginArray();
    for (size_t i = skip; i < states.size(); ++i) {
      const PlayerState& st = states[i];
      w.beginObject().field("at", st.at).key("player");
      if (st.player)
        forms::writeRecord(w, *st.player, 0, false);
      else
        w.null();
      writeAudit(w, *st.change);
      w.endObject();
    }
    w.endArray();
    if (skip) w.field("more", true);
    w.endObject();
  });
  return rs;
}

Response configHistory(store::History& h, int64_t from, int64_t to) {
  Response rs;
  const std::string needle = "\"config\":{";
  std::vector<Change> all = entries(h, from, to, needle);
  std::erase_if(all, [](const Change& ch) { return !ch.c.Config; });
  if (all.empty()) {
    std::vector<Change> ever = entries(h, 0, kMaxSeconds * 1000, needle);
    if (std::none_of(ever.begin(), ever.end(), [](const Change& ch) { return ch.c.Config.has_value(); })) {
      fail(rs, 404, kNoConfig);
      return rs;
    }
  }
  const size_t skip = all.size() > kMaxChanges ? all.size() - kMaxChanges : 0;
  reply(rs, [&](json::Writer& w) {
    w.beginObject().key("changes").beginArray();
    for (size_t i = skip; i < all.size(); ++i) {
      w.beginObject().field("at", all[i].at).key("config");
      write(w, *all[i].c.Config);
      writeAudit(w, all[i].c);
      w.endObject();
    }
    w.endArray();
    if (skip) w.field("more", true);
    w.endObject();
  });
  return rs;
}

struct TrailStep {
  int64_t at = 0;
  std::string owner;
  std::optional<Soul> soul;  // none: it left this owner
  const WorldChanges* change = nullptr;
};

// The soul's trail: every owner it was seen with, and each of their states that
// changed it, brought it or took it away.
std::vector<TrailStep> trail(store::History& h, const std::string& id, int64_t toMs,
                             std::vector<std::vector<Change>>& keep) {
  const std::string needle = needleFor(id);
  keep.push_back(entries(h, 0, toMs, needle));
  std::vector<std::string> owners;
  for (const Change& ch : keep.back())
    for (const auto& [name, p] : ch.c.Players)
      if (soulIn(&p, id) && std::find(owners.begin(), owners.end(), name) == owners.end()) owners.push_back(name);
  std::vector<TrailStep> out;
  for (const std::string& owner : owners) {
    keep.push_back(entries(h, 0, toMs, needleFor(owner)));
    const Soul* had = nullptr;
    for (const PlayerState& st : playerStates(keep.back(), owner)) {
      const Soul* now = soulIn(st.player, id);
      if (now && (!had || !(*now == *had)))
        out.push_back({st.at, owner, *now, st.change});
      else if (!now && had)
        out.push_back({st.at, owner, std::nullopt, st.change});
      had = now;
    }
  }
  // By time; at one instant (a trade) the owner it left before the one it reached.
  std::stable_sort(out.begin(), out.end(), [](const TrailStep& a, const TrailStep& b) {
    return a.at != b.at ? a.at < b.at : !a.soul && b.soul;
  });
  return out;
}

Response soulTrail(store::History& h, const std::string& id) {
  Response rs;
  std::vector<std::vector<Change>> keep;
  std::vector<TrailStep> steps = trail(h, id, kMaxSeconds * 1000, keep);
  if (steps.empty()) {
    fail(rs, 404, kUnknownSoul);
    return rs;
  }
  reply(rs, [&](json::Writer& w) {
    w.beginObject().key("trail").beginArray();
    for (const TrailStep& st : steps) {
      w.beginObject().field("at", st.at).field("owner", st.owner).key("soul");
      if (st.soul)
        write(w, *st.soul);
      else
        w.null();
      writeAudit(w, *st.change);
      w.endObject();
    }
    w.endArray().endObject();
  });
  return rs;
}

Response ok() {
  Response rs;
  reply(rs, [](json::Writer& w) { w.beginObject().field("ok", true).endObject(); });
  return rs;
}

// Copies every saved field but the secrets of from into p.
void takeSavedFields(Player& p, const Player& from) {
  forEachIndex<Player>([&](auto i) {
    constexpr auto f = fieldAt<Player, decltype(i)::value>;
    if constexpr (f.saved() && (f.use & kSecret) == 0) p.*f.member = from.*f.member;
  });
}

// The second of a restore's audit line.
std::string when(int64_t ms) { return std::to_string(ms / 1000); }

// Each restore takes the last saved state at or before upTo (ms).
Response restorePlayer(Server& s, const std::string& name, int64_t upTo) EXCLUDES(s.mu) {
  Response rs;
  std::vector<PlayerState> states;
  std::vector<Change> all = entries(*s.history, 0, upTo, needleFor(name));
  states = playerStates(all, name);
  if (states.empty() || !states.back().player) {
    fail(rs, 400, states.empty() ? kNothingThen : kNoSuchPlayer);
    return rs;
  }
  const Player& then = *states.back().player;
  return runAndCommit(s, [&] {
    s.mu.assertHeld();
    Locked done;
    if (!s.db.Players.contains(name)) {
      fail(done.reply, 400, kNoSuchPlayer);
      return done;
    }
    // A soul of that state now with someone else stays where it is: none is ever doubled.
    for (const Soul& soul : then.Souls)
      if (std::string holder = holderOf(s.db, soul.ID, name); !holder.empty()) {
        fail(done.reply, 409, "Restauração recusada: a alma " + soul.ID + " está com " + holder);
        return done;
      }
    Player& p = s.db.Players.at(name);
    takeSavedFields(p, then);
    if (!soulIn(&p, p.Active)) p.Active.clear();
    const Time now = s.clock();
    audit(s.db, "Admin: restaurou o jogador " + name + " como estava em " + when(upTo), now);
    return Locked{ok(), changed(s)};
  });
}

Response restoreSoul(Server& s, const std::string& id, const std::string& to, int64_t upTo) EXCLUDES(s.mu) {
  Response rs;
  std::vector<std::vector<Change>> keep;
  std::vector<TrailStep> steps = trail(*s.history, id, upTo, keep);
  // The soul as it was last seen held, at or before the second asked for.
  std::optional<Soul> then;
  for (const TrailStep& st : steps)
    if (st.soul) then = st.soul;
  if (!then) {
    fail(rs, 400, steps.empty() ? kUnknownSoul : kNothingThen);
    return rs;
  }
  return runAndCommit(s, [&] {
    s.mu.assertHeld();
    Locked done;
    Player* target = find(s.db.Players, to);
    if (!target) {
      fail(done.reply, 400, kNoSuchPlayer);
      return done;
    }
    if (std::string holder = holderOf(s.db, id); !holder.empty()) {
      fail(done.reply, 409, "Restauração recusada: a alma " + id + " está com " + holder);
      return done;
    }
    target->Souls.push_back(*then);
    const Time now = s.clock();
    audit(s.db, "Admin: devolveu a alma " + id + " a " + to + " como estava em " + when(upTo), now);
    return Locked{ok(), changed(s)};
  });
}

Response restoreConfig(Server& s, int64_t upTo) EXCLUDES(s.mu) {
  Response rs;
  std::vector<Change> all = entries(*s.history, 0, upTo, "\"config\":{");
  std::erase_if(all, [](const Change& ch) { return !ch.c.Config; });
  if (all.empty()) {
    fail(rs, 400, kNothingThen);
    return rs;
  }
  return runAndCommit(s, [&] {
    s.mu.assertHeld();
    // Over the defaults, as a start reads it: a hero added since keeps its default power.
    s.db.Config = std::move(*all.back().c.Config);
    for (auto& [hero, power] : defaultConfig().Powers) s.db.Config.Powers.try_emplace(hero, power);
    const Time now = s.clock();
    audit(s.db, "Admin: restaurou a configuração como estava em " + when(upTo), now);
    return Locked{ok(), changed(s)};
  });
}

}  // namespace

Response adminHistory(Server& s, const Request& rq) {
  Response rs;
  if (withoutAdminKey(s, rq, rs)) return rs;
  if (rq.method != "GET") {
    fail(rs, 405, kBadQuery);
    return rs;
  }
  if (!s.history) {
    fail(rs, 404, kNoHistory);
    return rs;
  }
  auto q = parseQuery(rq.query);
  std::optional<int64_t> from = q ? seconds(*q, "from", 0) : std::nullopt;
  std::optional<int64_t> to = q ? seconds(*q, "to", kMaxSeconds) : std::nullopt;
  if (!from || !to || *from > *to) {
    fail(rs, 400, kBadQuery);
    return rs;
  }
  const int64_t fromMs = *from * 1000, toMs = *to * 1000 + 999;
  if (auto it = q->find("player"); it != q->end() && !it->second.empty())
    return playerHistory(*s.history, lower(it->second), fromMs, toMs);
  if (auto it = q->find("soul"); it != q->end() && !it->second.empty()) return soulTrail(*s.history, it->second);
  if (auto it = q->find("config"); it != q->end() && it->second == "1") return configHistory(*s.history, fromMs, toMs);
  fail(rs, 400, kBadQuery);
  return rs;
}

Response adminRestore(Server& s, const Request& rq) {
  Response rs;
  if (withoutAdminKey(s, rq, rs)) return rs;
  if (rq.method != "POST") {
    fail(rs, 405, kPostRequired);
    return rs;
  }
  if (rq.bodyTooLarge) {
    fail(rs, 400, kBadJSON);
    rs.close = true;
    return rs;
  }
  RestoreReq req;
  if (!readRestore(rq.body, req).empty()) {
    fail(rs, 400, kBadJSON);
    return rs;
  }
  if (!s.history) {
    fail(rs, 400, kNoHistory);
    return rs;
  }
  // The end of the second asked for, or the millisecond.
  const int64_t upTo = req.AtMs >= 0 ? std::min(req.AtMs, kMaxSeconds * 1000)
                       : req.At >= 0 ? std::min(req.At, kMaxSeconds - 1) * 1000 + 999
                                     : -1;
  const int kinds = !req.Player.empty() + !req.Soul.empty() + req.Config;
  if (upTo < 0 || kinds != 1 || (!req.Soul.empty() && req.To.empty())) {
    fail(rs, 400, kBadRestore);
    return rs;
  }
  if (!req.Player.empty()) return restorePlayer(s, lower(req.Player), upTo);
  if (!req.Soul.empty()) return restoreSoul(s, req.Soul, lower(req.To), upTo);
  return restoreConfig(s, upTo);
}

}  // namespace vrd::api
