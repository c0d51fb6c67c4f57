// Saving and loading a large world, side by side with Boost.JSON on the same content.
#include <boost/json.hpp>
#include <cstdio>
#include <string>

#include "base/random.hpp"
#include "harness.hpp"
#include "store/fs.hpp"
#include "store/save_cache.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

using namespace vrd;
namespace bj = boost::json;

// Ids, salts and hashes are random, so the text differs from run to run, while the amount of
// content stays fixed: 10000 players with ten souls each give 100000 souls.
static DB bigWorld() {
  SystemRandom rnd;
  DB db;
  db.Config = defaultConfig();
  for (int i = 0; i < 10000; ++i) {
    std::string name = "player" + std::to_string(i);
    Player& p = db.Players[name];
    p.Name = name;
    p.Salt = uid(rnd);
    p.Hash = uid(rnd) + "0123456789abcdef";
    p.Coins = 1000 + i;
    p.HP = 100;
    p.Energy = 75;
    // X repeats every 100 players and keeps a fraction, so the number formatting has work to do:
    // player 42 and player 142 both get 167.5.
    p.X = 125.5 + i % 100;
    p.Z = 80.25;
    p.Yaw = 1.2345678;
    p.LastMine = 1700000000 + i;
    // Rarity runs 0 to 5 and starts again at 0 for the seventh soul, while the level climbs from 1
    // to 10.
    for (int k = 0; k < 10; ++k) p.Souls.push_back(Soul{uid(rnd), "Goku", k % 6, "Phantom", 1 + k});
    // Set after the loop, because the active id must name a soul the player already owns.
    p.Active = p.Souls[0].ID;
  }
  for (int i = 0; i < 500; ++i) {
    std::string id = uid(rnd);
    Team& t = db.Teams[id];
    t.ID = id;
    t.Leader = "player" + std::to_string(i);
    // Team i pairs player i with player i + 500, so the 500 teams cover players 0 to 999 once
    // each, and the invites go to 1000 to 1499, who are in no team.
    t.Members = {t.Leader, "player" + std::to_string(i + 500)};
    t.Invites = {"player" + std::to_string(i + 1000)};
  }
  for (int i = 0; i < 500; ++i) {
    std::string id = uid(rnd);
    // Neighbouring trades share a player: trade 0 joins player0 and player1, trade 1 joins player1
    // and player2.
    db.Trades[id] = Trade{id, "player" + std::to_string(i), "player" + std::to_string(i + 1), "", "", false, true, 2};
  }
  for (int i = 0; i < 1000; ++i) audit(db, "Conta criada: player" + std::to_string(i), Time::ofSec(1700000000));
  return db;
}

// A null list becomes JSON null and an empty one becomes [], so the two stay distinct in the
// reference text.
static bj::value strings(const List<std::string>& l) {
  if (l.isNull()) return nullptr;
  bj::array a;
  for (const auto& s : l) a.emplace_back(s);
  return a;
}

// The same content as a Boost.JSON value, keys in the same order.
static bj::value asValue(const DB& db) {
  // boost::json::object keeps insertion order, so the order of the entries below decides the order
  // in the output; a field added to the world needs its entry here at the same place.
  bj::object players;
  for (const auto& [k, p] : db.Players) {
    bj::array souls;
    for (const Soul& s : p.Souls)
      souls.emplace_back(
          bj::object{{"id", s.ID}, {"hero", s.Hero}, {"rarity", s.Rarity}, {"variant", s.Variant}, {"level", s.Level}});
    // The finished souls array is moved into the player's object, which saves a deep copy for each
    // player.
    players[k] = bj::object{{"name", p.Name},
                            {"salt", p.Salt},
                            {"hash", p.Hash},
                            {"coins", p.Coins},
                            {"gems", p.Gems},
                            {"fragments", p.Fragments},
                            {"souls", std::move(souls)},
                            {"active", p.Active},
                            {"admin", p.Admin},
                            {"owner", p.Owner},
                            {"team", p.Team},
                            {"hp", p.HP},
                            {"x", p.X},
                            {"z", p.Z},
                            {"yaw", p.Yaw},
                            {"pvp", p.PvP},
                            {"medic", p.Medic},
                            {"arena", p.Arena},
                            {"ban", p.Ban},
                            {"mute", p.Mute},
                            {"last_reward", p.LastReward},
                            {"rest_at", p.RestAt},
                            {"rest_reward", p.RestReward},
                            {"violations", p.Violations},
                            {"deaths", p.Deaths},
                            {"energy", p.Energy},
                            {"form", p.Form},
                            {"last_skill", p.LastSkill},
                            {"last_ult", p.LastUlt},
                            {"last_mine", p.LastMine},
                            {"last_charge", p.LastCharge},
                            {"last_rescue", p.LastRescue},
                            {"downed_until", p.DownedUntil},
                            {"saved_form", p.SavedForm},
                            {"spawn_until", p.SpawnUntil}};
  }
  bj::object teams;
  for (const auto& [k, t] : db.Teams)
    teams[k] = bj::object{{"id", t.ID},
                          {"leader", t.Leader},
                          {"members", strings(t.Members)},
                          {"invites", strings(t.Invites)},
                          {"requests", strings(t.Requests)}};
  bj::object trades;
  for (const auto& [k, t] : db.Trades)
    trades[k] = bj::object{{"id", t.ID},
                           {"a", t.A},
                           {"b", t.B},
                           {"offer_a", t.OfferA},
                           {"offer_b", t.OfferB},
                           {"accept_a", t.AcceptA},
                           {"accept_b", t.AcceptB},
                           {"rev", t.Rev}};
  bj::object powers;
  for (const auto& [k, v] : db.Config.Powers) powers[k] = v;
  bj::array costs;
  for (auto c : db.Config.FusionCosts) costs.emplace_back(c);
  bj::object config{{"version", db.Config.Version},     {"min_protocol", db.Config.MinProtocol},
                    {"arena", db.Config.Arena},         {"public", db.Config.Public},
                    {"news", db.Config.News},           {"powers", std::move(powers)},
                    {"fusion_costs", std::move(costs)}, {"manifest", db.Config.Manifest}};
  return bj::object{{"players", std::move(players)},
                    {"teams", std::move(teams)},
                    {"trades", std::move(trades)},
                    {"config", std::move(config)},
                    {"audit", strings(db.Audit)}};
}

// The order of the steps matters. The serialisation runs leave their last text in ours, which the
// loading, parsing and raw write runs then use as input. A ratio above its target only prints
// OVER; a failed load or save aborts the program.
int main() {
  DB db = bigWorld();
  // Built before any timing, so the Boost.JSON figure covers serialising a ready tree and not the
  // conversion from DB.
  bj::value v = asValue(db);
  std::string ours, theirs;
  double tOurs = bench::bestSeconds(15, [&] { ours = serializeWorld(db); });
  double tTheirs = bench::bestSeconds(15, [&] { theirs = bj::serialize(v); });
  std::printf("world: %zu players, file %.1f MB (compact form %.1f MB)\n", db.Players.size(), ours.size() / 1e6,
              theirs.size() / 1e6);
  bench::ratio("save serialisation vs boost::json::serialize", tOurs, tTheirs, 1.0);

  // Each run loads into a fresh DB, so nothing is left from the run before. The DB is destroyed
  // inside the timed function, as the parsed value is in the Boost.JSON run, so both figures
  // include the teardown.
  double tLoad = bench::bestSeconds(15, [&] {
    DB back;
    back.Config = defaultConfig();
    // A non-empty result means the load failed, and its time would be meaningless.
    if (!readWorld(ours, back).empty()) std::abort();
  });
  double tParse = bench::bestSeconds(15, [&] { bj::value p = bj::parse(ours); });
  bench::ratio("world loading vs boost::json::parse", tLoad, tParse, 1.5);

  // A save after one player changed, against writing the same bytes to a file. Both
  // flush to the disk, as the save does.
  std::string path = "/tmp/vrd-bench-world.json";
  store::SaveCache cache;
  // Fills the cache before the timing starts, so that the runs measure a save after one change and
  // not the first full one.
  cache.serialize(db);
  // Shared by both cached loops: the saves write coins 1 to 15 and the last loop 16 to 30, so
  // every run really changes the player, who starts at 1042.
  int64_t tick = 0;
  double tSave = bench::bestSeconds(15, [&] {
    db.Players["player42"].Coins = ++tick;
    if (!store::writeDurably(store::systemFiles(), path, cache.pieces(db)).ok()) std::abort();
  });
  double tWrite = bench::bestSeconds(15, [&] {
    // The write takes a list of pieces, here a pointer to one view, so whole must stay alive until
    // the call returns.
    std::string_view whole = ours;
    if (!store::writeDurably(store::systemFiles(), path + ".raw", {&whole, 1}).ok()) std::abort();
  });
  bench::ratio("save (one player changed) vs writing the bytes", tSave, tWrite, 2.0);
  // The same change and cache work as in the save, without the disk; the gap between tSave and
  // this figure is roughly the cost of writing and flushing.
  double tSerial = bench::bestSeconds(15, [&] {
    db.Players["player42"].Coins = ++tick;
    if (cache.pieces(db).empty()) std::abort();
  });
  std::printf("  of which preparing the pieces through the cache: %.3f ms (full: %.3f ms)\n", tSerial * 1e3,
              tOurs * 1e3);
  std::remove(path.c_str());
  std::remove((path + ".raw").c_str());
}
