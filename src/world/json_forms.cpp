#include "world/json_forms.hpp"

#include <algorithm>
#include <bit>
#include <tuple>

#include "json/bind.hpp"

namespace vrd {

using json::intSink, json::floatSink, json::boolSink, json::stringSink;

// ---- writing ----

void write(json::Writer& w, const List<std::string>& l) {
  if (l.isNull()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& s : l) w.str(s);
  w.endArray();
}

void write(json::Writer& w, const Soul& s) {
  w.beginObject()
      .field("id", s.ID)
      .field("hero", s.Hero)
      .field("rarity", s.Rarity)
      .field("variant", s.Variant)
      .field("level", s.Level)
      .endObject();
}

void write(json::Writer& w, const Player& p) {
  w.beginObject().field("name", p.Name);
  if (!p.Salt.empty()) w.field("salt", p.Salt);
  if (!p.Hash.empty()) w.field("hash", p.Hash);
  w.field("coins", p.Coins).field("gems", p.Gems).field("fragments", p.Fragments).key("souls");
  if (p.Souls.isNull()) {
    w.null();
  } else {
    w.beginArray();
    for (const Soul& s : p.Souls) write(w, s);
    w.endArray();
  }
  w.field("active", p.Active)
      .field("admin", p.Admin)
      .field("owner", p.Owner)
      .field("team", p.Team)
      .field("hp", p.HP)
      .field("x", p.X)
      .field("z", p.Z)
      .field("yaw", p.Yaw)
      .field("pvp", p.PvP)
      .field("medic", p.Medic)
      .field("arena", p.Arena)
      .field("ban", p.Ban)
      .field("mute", p.Mute)
      .field("last_reward", p.LastReward)
      .field("rest_at", p.RestAt)
      .field("rest_reward", p.RestReward)
      .field("violations", p.Violations)
      .field("deaths", p.Deaths)
      .field("energy", p.Energy)
      .field("form", p.Form)
      .field("last_skill", p.LastSkill)
      .field("last_ult", p.LastUlt)
      .field("last_mine", p.LastMine)
      .field("last_charge", p.LastCharge)
      .field("last_rescue", p.LastRescue)
      .field("downed_until", p.DownedUntil)
      .field("saved_form", p.SavedForm)
      .field("spawn_until", p.SpawnUntil)
      .endObject();
}

void write(json::Writer& w, const Team& t) {
  w.beginObject().field("id", t.ID).field("leader", t.Leader);
  w.key("members"), write(w, t.Members);
  w.key("invites"), write(w, t.Invites);
  w.key("requests"), write(w, t.Requests);
  w.endObject();
}

void write(json::Writer& w, const Trade& t) {
  w.beginObject()
      .field("id", t.ID)
      .field("a", t.A)
      .field("b", t.B)
      .field("offer_a", t.OfferA)
      .field("offer_b", t.OfferB)
      .field("accept_a", t.AcceptA)
      .field("accept_b", t.AcceptB)
      .field("rev", t.Rev)
      .endObject();
}

void write(json::Writer& w, const Config& c) {
  w.beginObject()
      .field("version", c.Version)
      .field("min_protocol", c.MinProtocol)
      .field("arena", c.Arena)
      .field("public", c.Public)
      .field("news", c.News)
      .key("powers")
      .beginObject();
  for (const auto& [hero, power] : c.Powers) w.field(hero, power);
  w.endObject().key("fusion_costs");
  if (c.FusionCosts.isNull()) {
    w.null();
  } else {
    w.beginArray();
    for (int64_t v : c.FusionCosts) w.i64(v);
    w.endArray();
  }
  w.field("manifest", c.Manifest).endObject();
}

template <class V>
static void writeMap(json::Writer& w, const Map<V>& m) {
  w.beginObject();
  for (const auto& [k, v] : m) w.key(k), write(w, v);
  w.endObject();
}

void write(json::Writer& w, const DB& db) {
  w.beginObject();
  w.key("players"), writeMap(w, db.Players);
  w.key("teams"), writeMap(w, db.Teams);
  w.key("trades"), writeMap(w, db.Trades);
  w.key("config"), write(w, db.Config);
  w.key("audit"), write(w, db.Audit);
  w.endObject();
}

namespace {

// Every persisted field of a player, for the cache's change test. Keep it in step with
// write(Player) above.
auto persisted(const Player& p) {
  return std::tie(p.Name, p.Salt, p.Hash, p.Coins, p.Gems, p.Fragments, p.Souls, p.Active, p.Admin, p.Owner, p.Team,
                  p.HP, p.X, p.Z, p.Yaw, p.PvP, p.Medic, p.Arena, p.Ban, p.Mute, p.LastReward, p.RestAt, p.RestReward,
                  p.Violations, p.Deaths, p.Energy, p.Form, p.LastSkill, p.LastUlt, p.LastMine, p.LastCharge,
                  p.LastRescue, p.DownedUntil, p.SavedForm, p.SpawnUntil);
}

bool samePersisted(const Player& a, const Player& b) {
  // Bitwise equality for the floats: -0 and 0 are written differently.
  auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
  return persisted(a) == persisted(b) && a.Souls.isNull() == b.Souls.isNull() && bits(a.X) == bits(b.X) &&
         bits(a.Z) == bits(b.Z) && bits(a.Yaw) == bits(b.Yaw);
}

constexpr int kIndent = 2;
constexpr int kPlayerDepth = 2;  // {"players": {"name": <here>

}  // namespace

void writePlayerEntry(std::string& out, const std::string& name, const Player& p) {
  json::appendString(out, name);
  out.append(": ");
  json::Writer w(out, kIndent, kPlayerDepth);
  w.continueAfterKey();
  write(w, p);
}

void writeWorldTail(std::string& out, const DB& db) {
  // Written afresh as an object, whose opening brace becomes the comma after the players.
  size_t start = out.size();
  json::Writer w(out, kIndent);
  w.beginObject();
  w.key("teams"), writeMap(w, db.Teams);
  w.key("trades"), writeMap(w, db.Trades);
  w.key("config"), write(w, db.Config);
  w.key("audit"), write(w, db.Audit);
  w.endObject();
  out[start] = ',';
}

void SaveCache::refresh(Entry& e, const std::string& name, const Player& p, bool fresh) {
  if (!fresh && samePersisted(e.snapshot, p)) return;
  e.snapshot = p;
  e.snapshot.Trial.reset();
  e.text.clear();
  writePlayerEntry(e.text, name, p);
}

const std::vector<std::string_view>& SaveCache::pieces(const DB& db) {
  walk(db);
  touched_.clear();
  return assemble(db);
}

void SaveCache::walk(const DB& db) {
  // Both maps are sorted by name: walk them side by side, dropping players that are gone.
  auto c = players_.begin();
  for (const auto& [name, p] : db.Players) {
    while (c != players_.end() && c->first < name) c = players_.erase(c);
    bool fresh = c == players_.end() || c->first != name;
    if (fresh) c = players_.emplace_hint(c, name, Entry{});
    refresh(c->second, name, p, fresh);
    ++c;
  }
  players_.erase(c, players_.end());
}

const std::vector<std::string_view>& SaveCache::touchedPieces(const DB& db, int64_t onlineAfter) {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  bool complete = !players_.empty() || db.Players.empty();  // the first save sees everyone
  for (const std::string& name : touched_) {
    auto p = db.Players.find(name);
    auto c = players_.find(name);
    if (p == db.Players.end()) {
      if (c != players_.end()) players_.erase(c);
      continue;
    }
    bool fresh = c == players_.end();
    if (fresh) c = players_.emplace(name, Entry{}).first;
    refresh(c->second, name, p->second, fresh);
  }
  // Who stays marked: whoever may still change without a new mark, the players online.
  if (!complete || players_.size() != db.Players.size()) {
    walk(db);
    touched_.clear();
    for (const auto& [name, p] : db.Players)
      if (p.LastSeen > onlineAfter) touched_.push_back(name);
  } else {
    std::erase_if(touched_, [&](const std::string& name) {
      auto p = db.Players.find(name);
      return p == db.Players.end() || p->second.LastSeen <= onlineAfter;
    });
  }
  return assemble(db);
}

const std::vector<std::string_view>& SaveCache::assemble(const DB& db) {
  pieces_.clear();
  pieces_.push_back(kWorldHead);
  for (const auto& [name, e] : players_) {
    pieces_.push_back(playerSeparator(pieces_.size() == 1));
    pieces_.push_back(e.text);
  }
  pieces_.push_back(playersEnd(players_.empty()));
  // The rest is small: written afresh.
  tail_.clear();
  writeWorldTail(tail_, db);
  pieces_.push_back(tail_);
  return pieces_;
}

std::string SaveCache::serialize(const DB& db) {
  std::string out;
  for (std::string_view piece : pieces(db)) out.append(piece);
  return out;
}

std::string serializeWorld(const DB& db) {
  std::string out;
  out.reserve(4096 + db.Players.size() * 1600);
  json::Writer w(out, 2);
  write(w, db);
  return out;
}

// ---- reading ----

namespace {

using json::Record, json::ListOf, json::MapOf, json::OptionalOf;

const json::ListOf<std::string> names(stringSink());
const json::ListOf<int64_t> ints(intSink());

const Record<Soul> soulSink("Soul", {
    VRD_FIELD(Soul, "id", ID, stringSink()),
    VRD_FIELD(Soul, "hero", Hero, stringSink()),
    VRD_FIELD(Soul, "rarity", Rarity, intSink()),
    VRD_FIELD(Soul, "variant", Variant, stringSink()),
    VRD_FIELD(Soul, "level", Level, intSink()),
});
const ListOf<Soul> souls(soulSink);

const Record<Player> playerSink("Player", {
    VRD_FIELD(Player, "name", Name, stringSink()),
    VRD_FIELD(Player, "salt", Salt, stringSink()),
    VRD_FIELD(Player, "hash", Hash, stringSink()),
    VRD_FIELD(Player, "coins", Coins, intSink()),
    VRD_FIELD(Player, "gems", Gems, intSink()),
    VRD_FIELD(Player, "fragments", Fragments, intSink()),
    VRD_FIELD(Player, "souls", Souls, souls),
    VRD_FIELD(Player, "active", Active, stringSink()),
    VRD_FIELD(Player, "admin", Admin, boolSink()),
    VRD_FIELD(Player, "owner", Owner, boolSink()),
    VRD_FIELD(Player, "team", Team, stringSink()),
    VRD_FIELD(Player, "hp", HP, intSink()),
    VRD_FIELD(Player, "x", X, floatSink()),
    VRD_FIELD(Player, "z", Z, floatSink()),
    VRD_FIELD(Player, "yaw", Yaw, floatSink()),
    VRD_FIELD(Player, "pvp", PvP, boolSink()),
    VRD_FIELD(Player, "medic", Medic, boolSink()),
    VRD_FIELD(Player, "arena", Arena, boolSink()),
    VRD_FIELD(Player, "ban", Ban, intSink()),
    VRD_FIELD(Player, "mute", Mute, intSink()),
    VRD_FIELD(Player, "last_reward", LastReward, intSink()),
    VRD_FIELD(Player, "rest_at", RestAt, intSink()),
    VRD_FIELD(Player, "rest_reward", RestReward, intSink()),
    VRD_FIELD(Player, "violations", Violations, intSink()),
    VRD_FIELD(Player, "deaths", Deaths, intSink()),
    VRD_FIELD(Player, "energy", Energy, intSink()),
    VRD_FIELD(Player, "form", Form, intSink()),
    VRD_FIELD(Player, "last_skill", LastSkill, intSink()),
    VRD_FIELD(Player, "last_ult", LastUlt, intSink()),
    VRD_FIELD(Player, "last_mine", LastMine, intSink()),
    VRD_FIELD(Player, "last_charge", LastCharge, intSink()),
    VRD_FIELD(Player, "last_rescue", LastRescue, intSink()),
    VRD_FIELD(Player, "downed_until", DownedUntil, intSink()),
    VRD_FIELD(Player, "saved_form", SavedForm, intSink()),
    VRD_FIELD(Player, "spawn_until", SpawnUntil, intSink()),
});

const Record<Team> teamSink("Team", {
    VRD_FIELD(Team, "id", ID, stringSink()),
    VRD_FIELD(Team, "leader", Leader, stringSink()),
    VRD_FIELD(Team, "members", Members, names),
    VRD_FIELD(Team, "invites", Invites, names),
    VRD_FIELD(Team, "requests", Requests, names),
});

const Record<Trade> tradeSink("Trade", {
    VRD_FIELD(Trade, "id", ID, stringSink()),
    VRD_FIELD(Trade, "a", A, stringSink()),
    VRD_FIELD(Trade, "b", B, stringSink()),
    VRD_FIELD(Trade, "offer_a", OfferA, stringSink()),
    VRD_FIELD(Trade, "offer_b", OfferB, stringSink()),
    VRD_FIELD(Trade, "accept_a", AcceptA, boolSink()),
    VRD_FIELD(Trade, "accept_b", AcceptB, boolSink()),
    VRD_FIELD(Trade, "rev", Rev, intSink()),
});

const MapOf<int64_t> powers(intSink(), false);

const Record<Config> configSink("Config", {
    VRD_FIELD(Config, "version", Version, stringSink()),
    VRD_FIELD(Config, "min_protocol", MinProtocol, intSink()),
    VRD_FIELD(Config, "arena", Arena, boolSink()),
    VRD_FIELD(Config, "public", Public, boolSink()),
    VRD_FIELD(Config, "news", News, stringSink()),
    VRD_FIELD(Config, "powers", Powers, powers),
    VRD_FIELD(Config, "fusion_costs", FusionCosts, ints),
    VRD_FIELD(Config, "manifest", Manifest, stringSink()),
});

// A player, team or trade entry of the world file starts from zero; null names nothing.
const MapOf<Player> players(playerSink, true);
const MapOf<Team> teams(teamSink, true);
const MapOf<Trade> trades(tradeSink, true);

const Record<DB> dbSink("DB", {
    VRD_FIELD(DB, "players", Players, players),
    VRD_FIELD(DB, "teams", Teams, teams),
    VRD_FIELD(DB, "trades", Trades, trades),
    VRD_FIELD(DB, "config", Config, configSink),
    VRD_FIELD(DB, "audit", Audit, names),
});

const OptionalOf<List<std::string>> optionalNames(names);
const OptionalOf<Config> optionalConfig(configSink);

const Record<Req> reqSink("Req", {
    VRD_FIELD(Req, "level", Level, intSink()),
    VRD_FIELD(Req, "name", Name, stringSink()),
    VRD_FIELD(Req, "password", Password, stringSink()),
    VRD_FIELD(Req, "code", Code, stringSink()),
    VRD_FIELD(Req, "action", Action, stringSink()),
    VRD_FIELD(Req, "target", Target, stringSink()),
    VRD_FIELD(Req, "id", ID, stringSink()),
    VRD_FIELD(Req, "ids", IDs, optionalNames),
    VRD_FIELD(Req, "value", Value, boolSink()),
    VRD_FIELD(Req, "x", X, floatSink()),
    VRD_FIELD(Req, "z", Z, floatSink()),
    VRD_FIELD(Req, "yaw", Yaw, floatSink()),
    VRD_FIELD(Req, "rev", Rev, intSink()),
    VRD_FIELD(Req, "config", Config, optionalConfig),
});

}  // namespace

namespace {

// A frame's configuration starts from the defaults, as the world file's does, so that
// a start replaying it finds what a start from a fully written world file would.
class FreshConfigSink final : public json::Sink {
 public:
  const char* typeName() const override { return configSink.typeName(); }
  bool onNull(const json::Slot& s) const override {
    static_cast<std::optional<Config>*>(s.at)->reset();
    return true;
  }
  const json::Container* onObject(const json::Slot& s, void*& in) const override {
    auto* o = static_cast<std::optional<Config>*>(s.at);
    o->emplace(defaultConfig());
    return configSink.onObject({nullptr, &**o, nullptr}, in);
  }
};
const FreshConfigSink freshConfig;

const Record<WorldChanges> changesSink("WorldChanges", {
    VRD_FIELD(WorldChanges, "players", Players, players),
    VRD_FIELD(WorldChanges, "gone_players", GonePlayers, names),
    VRD_FIELD(WorldChanges, "teams", Teams, teams),
    VRD_FIELD(WorldChanges, "gone_teams", GoneTeams, names),
    VRD_FIELD(WorldChanges, "trades", Trades, trades),
    VRD_FIELD(WorldChanges, "gone_trades", GoneTrades, names),
    VRD_FIELD(WorldChanges, "config", Config, freshConfig),
    VRD_FIELD(WorldChanges, "audit", Audit, names),
});

}  // namespace

std::string readChanges(std::string_view text, WorldChanges& out) {
  return json::readWhole(text, {&changesSink, &out});
}

std::string readWorld(std::string_view text, DB& db) { return json::readWhole(text, {&dbSink, &db}); }

std::string readRequest(std::string_view body, Req& req) { return json::readFirst(body, {&reqSink, &req}); }

}  // namespace vrd
