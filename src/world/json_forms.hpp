// The JSON forms of the world records: one writer per record, fields in declaration
// order, and the readers of the world file and of request bodies.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/writer.hpp"
#include "world/records.hpp"

namespace vrd {

void write(json::Writer& w, const Soul& s);
void write(json::Writer& w, const Player& p);
void write(json::Writer& w, const Team& t);
void write(json::Writer& w, const Trade& t);
void write(json::Writer& w, const Config& c);
void write(json::Writer& w, const DB& db);
void write(json::Writer& w, const List<std::string>& l);

// The world file's bytes: indented by two spaces, no trailing line end.
std::string serializeWorld(const DB& db);

// The world file's text of one player, "name": {...}, at a player's depth in the file.
void writePlayerEntry(std::string& out, const std::string& name, const Player& p);
// The world file's text between the players and the end: ",\n  \"teams\": ..." to the
// closing brace.
void writeWorldTail(std::string& out, const DB& db);
// The world file's text before the players, between two of them, and after the last
// one (empty: whether there were any).
inline constexpr std::string_view kWorldHead = "{\n  \"players\": {";
inline std::string_view playerSeparator(bool first) { return first ? "\n    " : ",\n    "; }
inline std::string_view playersEnd(bool empty) { return empty ? "}" : "\n  }"; }

// What a journal frame carries: whole records to store (each replaces the record of the
// same key), keys of records removed, the whole configuration and the audit lines added.
struct WorldChanges {
  Map<Player> Players;
  List<std::string> GonePlayers;
  Map<Team> Teams;
  List<std::string> GoneTeams;
  Map<Trade> Trades;
  List<std::string> GoneTrades;
  std::optional<vrd::Config> Config;
  List<std::string> Audit;
};

template <>
struct Fields<WorldChanges> {
  static constexpr std::string_view name = "WorldChanges";
  static constexpr auto list = std::tuple{
      field("players", &WorldChanges::Players), field("gone_players", &WorldChanges::GonePlayers),
      field("teams", &WorldChanges::Teams),     field("gone_teams", &WorldChanges::GoneTeams),
      field("trades", &WorldChanges::Trades),   field("gone_trades", &WorldChanges::GoneTrades),
      field("config", &WorldChanges::Config),   field("audit", &WorldChanges::Audit),
  };
};

// What a server hands the process that takes its place at a binary upgrade, through
// memory only: the sessions, and every player field the world file leaves out.
struct HandedSession {
  std::string Token;
  std::string Name;
  int64_t Expires = 0;
};

struct HandedPlayer {
  int64_t LastSeen = 0;
  int64_t LastHit = 0;
  int64_t LastMove = 0;
  int64_t LastRewardFight = 0;
  std::optional<Soul> Trial;
};

struct Handover {
  List<HandedSession> Sessions;
  Map<HandedPlayer> Players;
};

template <>
struct Fields<HandedSession> {
  static constexpr std::string_view name = "HandedSession";
  static constexpr auto list = std::tuple{field("token", &HandedSession::Token), field("name", &HandedSession::Name),
                                          field("expires", &HandedSession::Expires)};
};

template <>
struct Fields<HandedPlayer> {
  static constexpr std::string_view name = "HandedPlayer";
  static constexpr auto list =
      std::tuple{field("last_seen", &HandedPlayer::LastSeen), field("last_hit", &HandedPlayer::LastHit),
                 field("last_move", &HandedPlayer::LastMove),
                 field("last_reward_fight", &HandedPlayer::LastRewardFight), field("trial", &HandedPlayer::Trial)};
};

template <>
struct Fields<Handover> {
  static constexpr std::string_view name = "Handover";
  static constexpr auto list = std::tuple{field("sessions", &Handover::Sessions), field("players", &Handover::Players)};
};

// A player field added in memory only must be handed over too.
static_assert([] {
  size_t memoryOnly = 0;
  forEachField<Player>([&](const auto& f) { memoryOnly += f.saved() ? 0 : 1; });
  return memoryOnly == fieldCount<HandedPlayer>;
}());

void write(json::Writer& w, const Handover& h);
// Reads what write(Handover) wrote. Returns the parser's error text, empty on success.
std::string readHandover(std::string_view text, Handover& out);

// Reads a journal frame's changes. Returns the parser's error text, empty on success.
std::string readChanges(std::string_view text, WorldChanges& out);

// Reads a world file's content over db (which holds the defaults). Returns the
// parser's error text, empty on success.
std::string readWorld(std::string_view text, DB& db);

// What an administrator asks to restore: a player, a soul (to a player) or the
// configuration, as it was at a second.
struct RestoreReq {
  std::string Player;
  std::string Soul;
  std::string To;
  bool Config = false;
  int64_t At = -1;    // Unix seconds; below 0 when missing
  int64_t AtMs = -1;  // or Unix milliseconds, for one of several saves of a second
};

template <>
struct Fields<RestoreReq> {
  static constexpr std::string_view name = "RestoreReq";
  static constexpr auto list = std::tuple{field("player", &RestoreReq::Player), field("soul", &RestoreReq::Soul),
                                          field("to", &RestoreReq::To),         field("config", &RestoreReq::Config),
                                          field("at", &RestoreReq::At),         field("at_ms", &RestoreReq::AtMs)};
};

// Reads the first JSON value of a restore request's body. Returns the error text, empty on
// success.
std::string readRestore(std::string_view body, RestoreReq& out);

// Reads the first JSON value of a request body into req. Returns the error text,
// empty on success.
std::string readRequest(std::string_view body, Req& req);

}  // namespace vrd
