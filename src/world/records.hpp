// The persisted world. Fields follow the order in which they are written to the world
// file. Each record's field list follows it (see fields.hpp); the JSON forms in
// json_forms.cpp and field_forms.hpp are written from those lists.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "json/list.hpp"
#include "world/fields.hpp"
#include "world/tracked_map.hpp"

namespace vrd {

// Equality compares all five fields, so two souls with the same ID but different Level are not
// equal.
struct Soul {
  std::string ID;
  std::string Hero;
  int64_t Rarity = 0;
  std::string Variant;
  int64_t Level = 0;
  bool operator==(const Soul&) const = default;
};

template <>
struct Fields<Soul> {
  // The JSON keys are the strings in this list, not the member names, so a C++ member can be
  // renamed freely while changing a string changes the file format.
  static constexpr std::string_view name = "Soul";
  static constexpr auto list = std::tuple{
      field("id", &Soul::ID),           field("hero", &Soul::Hero),   field("rarity", &Soul::Rarity),
      field("variant", &Soul::Variant), field("level", &Soul::Level),
  };
};

// Everything starts at zero, false or empty. For the time fields the tests read zero as "not
// running": RestAt 0 is no rest, DownedUntil 0 is a player on their feet.
struct Player {
  std::optional<Soul> Trial;  // not persisted: the administrators' test soul
  std::string Name;
  std::string Salt;  // left out of the file when empty; never shown
  std::string Hash;  // left out of the file when empty; never shown
  int64_t Coins = 0;
  int64_t Gems = 0;
  int64_t Fragments = 0;
  List<Soul> Souls;
  // Refers to a soul by its ID, as in "soul-ana" in the tests, so the text must be looked up in
  // Souls to reach the record.
  std::string Active;
  bool Admin = false;
  bool Owner = false;
  // The key of the player's team in DB::Teams, not a copy of the team: the tests reach the record
  // with db.Teams.at(me.Team).
  std::string Team;
  int64_t HP = 0;
  double X = 0;
  double Z = 0;
  double Yaw = 0;
  bool PvP = false;
  bool Medic = false;
  bool Arena = false;
  int64_t Ban = 0;
  int64_t Mute = 0;
  int64_t LastReward = 0;
  // Unix seconds at which the rest began. Most actions put it back to 0 even when they are
  // refused, while a small move keeps it.
  int64_t RestAt = 0;
  int64_t RestReward = 0;
  int64_t Violations = 0;
  // In Unix seconds, unlike the two fields after it, so a comparison between them needs a factor
  // of 1000.
  int64_t LastSeen = 0;         // not persisted
  int64_t LastHit = 0;          // not persisted, Unix milliseconds
  int64_t LastMove = 0;         // not persisted, Unix milliseconds
  // In Unix seconds. Set to the current second, it makes a train action answer that training is
  // recharging.
  int64_t LastRewardFight = 0;  // not persisted
  int64_t Deaths = 0;
  int64_t Energy = 0;
  int64_t Form = 0;
  int64_t LastSkill = 0;
  int64_t LastUlt = 0;
  int64_t LastMine = 0;
  int64_t LastCharge = 0;
  int64_t LastRescue = 0;
  // Unix seconds, and over as soon as the clock equals it. The next action then stands the player
  // up first, clearing this field and SavedForm and setting SpawnUntil 15 seconds ahead.
  int64_t DownedUntil = 0;
  int64_t SavedForm = 0;
  int64_t SpawnUntil = 0;
};

template <>
struct Fields<Player> {
  static constexpr std::string_view name = "Player";
  // Members that stay out of the file still get an entry, memoryOnly, so that the completeness
  // check at the end of the records covers them and leaving one out is a visible choice.
  static constexpr auto list = std::tuple{
      memoryOnly(&Player::Trial),
      field("name", &Player::Name),
      field("salt", &Player::Salt, kOmitEmpty | kSecret),
      field("hash", &Player::Hash, kOmitEmpty | kSecret),
      field("coins", &Player::Coins),
      field("gems", &Player::Gems),
      field("fragments", &Player::Fragments),
      field("souls", &Player::Souls),
      field("active", &Player::Active),
      field("admin", &Player::Admin),
      field("owner", &Player::Owner),
      field("team", &Player::Team),
      field("hp", &Player::HP),
      field("x", &Player::X),
      field("z", &Player::Z),
      field("yaw", &Player::Yaw),
      field("pvp", &Player::PvP),
      field("medic", &Player::Medic),
      field("arena", &Player::Arena),
      field("ban", &Player::Ban),
      field("mute", &Player::Mute),
      field("last_reward", &Player::LastReward),
      field("rest_at", &Player::RestAt),
      field("rest_reward", &Player::RestReward),
      field("violations", &Player::Violations),
      memoryOnly(&Player::LastSeen),
      memoryOnly(&Player::LastHit),
      memoryOnly(&Player::LastMove),
      memoryOnly(&Player::LastRewardFight),
      field("deaths", &Player::Deaths),
      field("energy", &Player::Energy),
      field("form", &Player::Form),
      field("last_skill", &Player::LastSkill),
      field("last_ult", &Player::LastUlt),
      field("last_mine", &Player::LastMine),
      field("last_charge", &Player::LastCharge),
      field("last_rescue", &Player::LastRescue),
      field("downed_until", &Player::DownedUntil),
      field("saved_form", &Player::SavedForm),
      field("spawn_until", &Player::SpawnUntil),
  };
};

struct Team {
  std::string ID;
  std::string Leader;
  List<std::string> Members;
  // Player names in lower case: inviting "BOB" stores "bob".
  List<std::string> Invites;
  List<std::string> Requests;
};

template <>
struct Fields<Team> {
  static constexpr std::string_view name = "Team";
  static constexpr auto list = std::tuple{
      field("id", &Team::ID),           field("leader", &Team::Leader),     field("members", &Team::Members),
      field("invites", &Team::Invites), field("requests", &Team::Requests),
  };
};

// Both acceptance flags start false and Rev starts at 0, so a new trade counts as accepted by
// neither side.
struct Trade {
  std::string ID;
  std::string A;
  std::string B;
  std::string OfferA;
  std::string OfferB;
  bool AcceptA = false;
  bool AcceptB = false;
  int64_t Rev = 0;
};

template <>
struct Fields<Trade> {
  static constexpr std::string_view name = "Trade";
  static constexpr auto list = std::tuple{
      field("id", &Trade::ID),
      field("a", &Trade::A),
      field("b", &Trade::B),
      field("offer_a", &Trade::OfferA),
      field("offer_b", &Trade::OfferB),
      field("accept_a", &Trade::AcceptA),
      field("accept_b", &Trade::AcceptB),
      field("rev", &Trade::Rev),
  };
};

// A default-constructed Config is blank, with no powers or costs and a MinProtocol of 0. The
// values a fresh world needs come from defaultConfig, which must be called for them.
struct Config {
  std::string Version;
  int64_t MinProtocol = 0;
  bool Arena = false;
  bool Public = false;
  std::string News;
  // Keyed by hero name, as in "Goku" to 96 in the defaults.
  Map<int64_t> Powers;
  List<int64_t> FusionCosts;
  std::string Manifest;
};

template <>
struct Fields<Config> {
  static constexpr std::string_view name = "Config";
  static constexpr auto list = std::tuple{
      field("version", &Config::Version),
      field("min_protocol", &Config::MinProtocol),
      field("arena", &Config::Arena),
      field("public", &Config::Public),
      field("news", &Config::News),
      field("powers", &Config::Powers),
      field("fusion_costs", &Config::FusionCosts),
      field("manifest", &Config::Manifest),
  };
};

struct DB {
  // Non-const find, at and operator[] note the key even if nothing is then written, so read
  // through a const reference. A pointer kept across takeChanges writes without a note: look the
  // record up again after a save.
  TrackedMap<Player> Players;  // changes noted for the next save
  // Teams and trades are plain maps, so nothing notes which of their records changed.
  Map<Team> Teams;
  Map<Trade> Trades;
  // The type is qualified because the member has the same name and would otherwise hide it inside
  // this struct.
  vrd::Config Config;
  List<std::string> Audit;
  // Goes on counting when old lines are dropped, which the size of Audit cannot show. From an
  // empty list, 1005 additions leave 1000 lines and a count of 1005.
  int64_t AuditAdded = 0;  // audit lines added since start, for the journal
};

template <>
struct Fields<DB> {
  static constexpr std::string_view name = "DB";
  static constexpr auto list = std::tuple{
      field("players", &DB::Players), field("teams", &DB::Teams), field("trades", &DB::Trades),
      field("config", &DB::Config),   field("audit", &DB::Audit), memoryOnly(&DB::AuditAdded),
  };
};

// The configuration a fresh world starts with.
Config defaultConfig();

// The request record shared by every JSON endpoint. Every field starts empty; a
// field missing from the body stays so.
struct Req {
  // Whole numbers only: a body with 2.5 here is answered with 400.
  int64_t Level = 0;
  std::string Name;
  std::string Password;
  std::string Code;
  std::string Action;
  std::string Target;
  std::string ID;
  // Optional so that an empty list can be told from no list at all.
  std::optional<List<std::string>> IDs;  // absent when missing or null
  bool Value = false;
  double X = 0;
  double Z = 0;
  double Yaw = 0;
  int64_t Rev = 0;
  // A body that sends only some settings leaves the others blank here, so the value must not be
  // taken for a complete configuration.
  std::optional<vrd::Config> Config;  // starts empty, not from the defaults
};

template <>
struct Fields<Req> {
  static constexpr std::string_view name = "Req";
  static constexpr auto list = std::tuple{
      field("level", &Req::Level), field("name", &Req::Name),     field("password", &Req::Password),
      field("code", &Req::Code),   field("action", &Req::Action), field("target", &Req::Target),
      field("id", &Req::ID),       field("ids", &Req::IDs),       field("value", &Req::Value),
      field("x", &Req::X),         field("z", &Req::Z),           field("yaw", &Req::Yaw),
      field("rev", &Req::Rev),     field("config", &Req::Config),
  };
};

// Ties each struct to its list at compile time: a member added without an entry stops the build
// here instead of silently missing from the JSON. A new record type needs its own term.
static_assert(listsEveryMember<Soul>() && listsEveryMember<Player>() && listsEveryMember<Team>() &&
              listsEveryMember<Trade>() && listsEveryMember<Config>() && listsEveryMember<DB>() &&
              listsEveryMember<Req>());

// Finds a record by key; null when absent.
template <class V>
V* find(Map<V>& m, std::string_view key) {
  // Serves the plain maps, such as teams and trades; a TrackedMap picks its own overload, which
  // also notes the key. The result points into the map, so writes through it change the stored
  // record and it must not outlive that record.
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace vrd
