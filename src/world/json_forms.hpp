// The JSON forms of the world records: one writer per record, fields in declaration
// order, and the readers of the world file and of request bodies.
#pragma once
#include <string>
#include <string_view>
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

// The text of each player as last written. A world serialised through the cache
// re-serialises only the players whose persisted fields changed since the last time,
// and hands the file out as pieces (the cached players' text in place), so a save of a
// large world costs little more than writing it. The bytes are those of serializeWorld.
class SaveCache {
 public:
  // Marks a player whose record may have changed since the last save.
  void touch(std::string_view name) { touched_.emplace_back(name); }

  // The world's bytes as pieces to be written in order, every player compared with its
  // cached text; valid until the next call.
  const std::vector<std::string_view>& pieces(const DB& db);

  // The same, comparing only the players touched since the last call and those online
  // then (at now, in Unix seconds): nobody else can have changed. Players added or
  // removed without a touch make it compare every player.
  const std::vector<std::string_view>& touchedPieces(const DB& db, int64_t now);

  // The bytes of pieces(db) in one string.
  std::string serialize(const DB& db);

 private:
  struct Entry {
    Player snapshot;   // the persisted fields as written
    std::string text;  // "name": {...}, at the player's depth in the file
  };
  static void refresh(Entry& e, const std::string& name, const Player& p, bool fresh);
  void walk(const DB& db);
  const std::vector<std::string_view>& assemble(const DB& db);

  Map<Entry> players_;
  std::vector<std::string> touched_;
  std::string tail_;  // everything after the players
  std::vector<std::string_view> pieces_;
};

// Reads a world file's content over db (which holds the defaults). Returns the
// parser's error text, empty on success.
std::string readWorld(std::string_view text, DB& db);

// Reads the first JSON value of a request body into req. Returns the error text,
// empty on success.
std::string readRequest(std::string_view body, Req& req);

}  // namespace vrd
