// The persisted world. Fields follow the order in which they are written to the world
// file; the JSON forms live in json_forms.cpp, one function per record.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "json/list.hpp"

namespace vrd {

struct Soul {
  std::string ID;
  std::string Hero;
  int64_t Rarity = 0;
  std::string Variant;
  int64_t Level = 0;
  bool operator==(const Soul&) const = default;
};

struct Player {
  std::optional<Soul> Trial;  // not persisted: the administrators' test soul
  std::string Name;
  std::string Salt;  // left out of the file when empty; never shown
  std::string Hash;  // left out of the file when empty; never shown
  int64_t Coins = 0;
  int64_t Gems = 0;
  int64_t Fragments = 0;
  List<Soul> Souls;
  std::string Active;
  bool Admin = false;
  bool Owner = false;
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
  int64_t RestAt = 0;
  int64_t RestReward = 0;
  int64_t Violations = 0;
  int64_t LastSeen = 0;         // not persisted
  int64_t LastHit = 0;          // not persisted, Unix milliseconds
  int64_t LastMove = 0;         // not persisted, Unix milliseconds
  int64_t LastRewardFight = 0;  // not persisted
  int64_t Deaths = 0;
  int64_t Energy = 0;
  int64_t Form = 0;
  int64_t LastSkill = 0;
  int64_t LastUlt = 0;
  int64_t LastMine = 0;
  int64_t LastCharge = 0;
  int64_t LastRescue = 0;
  int64_t DownedUntil = 0;
  int64_t SavedForm = 0;
  int64_t SpawnUntil = 0;
};

struct Team {
  std::string ID;
  std::string Leader;
  List<std::string> Members;
  List<std::string> Invites;
  List<std::string> Requests;
};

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

struct Config {
  std::string Version;
  int64_t MinProtocol = 0;
  bool Arena = false;
  bool Public = false;
  std::string News;
  Map<int64_t> Powers;
  List<int64_t> FusionCosts;
  std::string Manifest;
};

struct DB {
  Map<Player> Players;
  Map<Team> Teams;
  Map<Trade> Trades;
  vrd::Config Config;
  List<std::string> Audit;
};

// The configuration a fresh world starts with.
Config defaultConfig();

// The request record shared by every JSON endpoint. Every field starts empty; a
// field missing from the body stays so.
struct Req {
  int64_t Level = 0;
  std::string Name;
  std::string Password;
  std::string Code;
  std::string Action;
  std::string Target;
  std::string ID;
  std::optional<List<std::string>> IDs;  // absent when missing or null
  bool Value = false;
  double X = 0;
  double Z = 0;
  double Yaw = 0;
  int64_t Rev = 0;
  std::optional<vrd::Config> Config;  // starts empty, not from the defaults
};

// Finds a record by key; null when absent.
template <class V>
V* find(Map<V>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace vrd
