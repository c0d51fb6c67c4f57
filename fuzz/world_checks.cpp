/*
 * Holds a world to its lasting rules and tests that saving loses nothing that the file is meant to
 * keep. checkWorld goes from players to teams, trades, souls and creatures, and the first broken
 * rule ends the process through FUZZ_CHECK, so later steps can build on earlier ones. roundTrip
 * writes a world, reads it back and writes it again, comparing the texts byte for byte.
 * fingerprint adds to the saved text the state that the file leaves out, so two moments of a
 * running world can be compared. Nothing here changes the world it is given.
 */
#include "world_checks.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <set>

#include "support.hpp"
#include "world/json_forms.hpp"

namespace vrd::fuzz {

namespace {

// "what" followed by the record concerned, for the report.
std::string about(std::string_view what, std::string_view who) { return std::string(what) + ": " + std::string(who); }

// Takes its own copy, because the sort that brings equal entries side by side must not reorder the
// caller's list.
bool hasDuplicates(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return std::adjacent_find(v.begin(), v.end()) != v.end();
}

void checkPlayer(const DB& db, const std::string& key, const Player& p) {
  FUZZ_CHECK(key == p.Name, about("player stored under another name", key));
  FUZZ_CHECK(p.Coins >= 0 && p.Gems >= 0 && p.Fragments >= 0, about("negative currency", key));
  // A death sets health back to 100 at once, so no step leaves a player at 0 or below.
  FUZZ_CHECK(p.HP >= 1 && p.HP <= 100, about("health out of 1..100", key));
  FUZZ_CHECK(p.Energy >= 0 && p.Energy <= 100, about("energy out of 0..100", key));
  FUZZ_CHECK(p.Form >= 0 && p.Form <= 10 && p.SavedForm >= 0 && p.SavedForm <= 10, about("form out of 0..10", key));
  FUZZ_CHECK(p.X >= 0 && p.X <= 250 && p.Z >= 0 && p.Z <= 250, about("position off the map", key));
  FUZZ_CHECK(!p.Trial || p.Trial->ID == "teste", about("test soul with another id", key));
  // Only Souls is searched, not Trial, so holding a test soul does not by itself satisfy this.
  FUZZ_CHECK(
      p.Active.empty() || std::any_of(p.Souls.begin(), p.Souls.end(), [&](const Soul& s) { return s.ID == p.Active; }),
      about("active soul not owned", key));
  for (const Soul& s : p.Souls) {
    FUZZ_CHECK(s.Rarity >= 0 && s.Rarity <= 5, about("soul rarity out of 0..5", s.ID));
    FUZZ_CHECK(s.Level >= 1 && s.Level <= 50, about("soul level out of 1..50", s.ID));
  }
  if (!p.Team.empty()) {
    auto team = db.Teams.find(p.Team);
    // Must come before the next line: fail never returns, so past this check the iterator can be
    // dereferenced.
    FUZZ_CHECK(team != db.Teams.end(), about("player names a team that is gone", key));
    const auto& m = team->second.Members;
    FUZZ_CHECK(std::find(m.begin(), m.end(), p.Name) != m.end(), about("player not among its team's members", key));
  }
}

// Together with checkPlayer this ties both directions: a player's team lists that player, and each
// listed member names this team. Nobody can therefore be a member of two teams.
void checkTeam(const DB& db, const std::string& key, const Team& t) {
  FUZZ_CHECK(key == t.ID, about("team stored under another id", key));
  FUZZ_CHECK(!t.Members.empty() && t.Members.size() <= 4, about("team size out of 1..4", key));
  FUZZ_CHECK(!hasDuplicates(t.Members), about("member listed twice", key));
  FUZZ_CHECK(!hasDuplicates(t.Invites) && !hasDuplicates(t.Requests), about("invite or request listed twice", key));
  FUZZ_CHECK(std::find(t.Members.begin(), t.Members.end(), t.Leader) != t.Members.end(),
             about("leader not a member", key));
  for (const std::string& name : t.Members) {
    auto p = db.Players.find(name);
    FUZZ_CHECK(p != db.Players.end(), about("member is no player", name));
    FUZZ_CHECK(p->second.Team == t.ID, about("member's team field names another team", name));
  }
}

void checkTrades(const DB& db) {
  std::set<std::string> busy;
  for (const auto& [key, t] : db.Trades) {
    FUZZ_CHECK(key == t.ID, about("trade stored under another id", key));
    FUZZ_CHECK(t.A != t.B, about("trade with oneself", key));
    FUZZ_CHECK(t.Rev >= 1, about("trade revision below 1", key));
    FUZZ_CHECK(db.Players.count(t.A) && db.Players.count(t.B), about("trade party is no player", key));
    // The set spans all trades and both sides: after ana-bia, a trade caio-ana fails on its second
    // insert. A trade with oneself was ruled out above, so a refused insert means an earlier
    // trade.
    FUZZ_CHECK(busy.insert(t.A).second && busy.insert(t.B).second, about("player in two trades", key));
  }
}

void checkFarm(const std::vector<FarmEnemy>& farm) {
  for (const FarmEnemy& e : farm) {
    // Zero is allowed here, unlike for a player.
    FUZZ_CHECK(e.HP >= 0 && e.HP <= e.MaxHP, about("creature health out of range", e.ID));
    FUZZ_CHECK(e.Phase >= 1 && e.Phase <= 3, about("creature phase out of 1..3", e.ID));
    FUZZ_CHECK(std::isfinite(e.X) && std::isfinite(e.Z) && std::isfinite(e.Yaw), about("creature off the map", e.ID));
  }
}

// Fixed-width binary fields: cheap, and no two different records give the same text.
void put(std::string& out, int64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
// Goes by bits, so 0.0 and -0.0 count as different, while a NaN matches another with the same
// bits.
void put(std::string& out, double v) { put(out, std::bit_cast<int64_t>(v)); }
// The length comes first to keep neighbouring texts apart: "ab" then "c" starts with 2, "a" then
// "bc" with 1.
void put(std::string& out, std::string_view s) { put(out, static_cast<int64_t>(s.size())), out.append(s); }

// The file that reading first and writing again should give. A file's powers are read
// into the default ones, so a world whose powers lack a default hero (a file's "powers":
// null empties them, and a later entry may add some back) gets the hero's default power
// back, once; everything else comes back as it was written.
std::string readBack(const DB& db, const std::string& first) {
  Map<int64_t> powers = defaultConfig().Powers;
  for (const auto& [hero, power] : db.Config.Powers) powers[hero] = power;
  // powers holds each default hero plus each of the world's, so equal sizes mean that no default
  // was missing. With defaults A and B and a world holding only B, the sizes are 2 and 1, and the
  // expected file gains A at its default power.
  if (powers.size() == db.Config.Powers.size()) return first;
  DB filled = db;
  filled.Config.Powers = std::move(powers);
  return serializeWorld(filled);
}

}  // namespace

void checkWorld(const DB& db, const std::vector<FarmEnemy>& farm) {
  for (const auto& [key, p] : db.Players) checkPlayer(db, key, p);
  for (const auto& [key, t] : db.Teams) checkTeam(db, key, t);
  checkTrades(db);
  // Catches a repeat within one player as well as between two.
  FUZZ_CHECK(!hasDuplicates(soulIds(db)), "one soul owned twice");
  FUZZ_CHECK(db.Audit.size() <= 1000, "audit list over 1000 lines");
  checkFarm(farm);
}

// Sorted and without owners, so a soul changing hands leaves the list the same. Trial souls stay
// out: they all share one id and would look like duplicates.
std::vector<std::string> soulIds(const DB& db) {
  std::vector<std::string> ids;
  for (const auto& [key, p] : db.Players)
    for (const Soul& s : p.Souls) ids.push_back(s.ID);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string fingerprint(const DB& db, const std::vector<FarmEnemy>& farm) {
  std::string out = serializeWorld(db);
  for (const auto& [key, p] : db.Players) {
    put(out, key);
    // The flag marks whether trial fields follow. The cast is needed because a bool converts
    // equally well to int64_t and double, which makes the call ambiguous.
    put(out, int64_t{p.Trial.has_value()});
    if (const auto& t = p.Trial)
      put(out, t->ID), put(out, t->Hero), put(out, t->Rarity), put(out, t->Variant), put(out, t->Level);
    put(out, p.LastSeen), put(out, p.LastHit), put(out, p.LastMove), put(out, p.LastRewardFight);
  }
  for (const FarmEnemy& e : farm) {
    put(out, e.ID), put(out, e.X), put(out, e.Z), put(out, e.Yaw), put(out, e.HP), put(out, e.Phase);
    put(out, e.Radius), put(out, int64_t{e.Casting}), put(out, e.ready.ms), put(out, e.impact.ms);
    // An absent hits gives -1, which keeps it distinct from an empty one, 0.
    put(out, e.revive.ms), put(out, int64_t{e.practice}), put(out, e.hits ? static_cast<int64_t>(e.hits->size()) : -1);
    if (e.hits)
      for (const auto& [name, dealt] : *e.hits) put(out, name), put(out, dealt);
  }
  return out;
}

DB roundTrip(const DB& db) {
  const std::string first = serializeWorld(db);
  FUZZ_CHECK(validUtf8(first), "world file is not UTF-8");
  DB again;
  // The reader fills in over what is already there, so it starts from the defaults that readBack
  // also assumes.
  again.Config = defaultConfig();
  const std::string error = readWorld(first, again);
  FUZZ_CHECK(error.empty(), "written world does not read back", error + "\n" + first);
  for (const auto& [key, p] : again.Players)
    FUZZ_CHECK(!p.Trial && p.LastSeen == 0 && p.LastHit == 0 && p.LastMove == 0 && p.LastRewardFight == 0,
               about("a field that is never written came back from the file", key));
  const std::string second = serializeWorld(again);
  // Compared with readBack rather than first, since missing default heroes rightly reappear after
  // one reading.
  FUZZ_CHECK(second == readBack(db, first), "world changes on a round trip",
             "first:\n" + first + "\nsecond:\n" + second);
  // The reloaded world, for callers that want to carry on as after a restart.
  return again;
}

}  // namespace vrd::fuzz
