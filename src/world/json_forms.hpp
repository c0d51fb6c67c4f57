// The JSON forms of the world records: one writer per record, fields in declaration
// order, and the readers of the world file and of request bodies.
#pragma once
#include <string>
#include <string_view>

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
// re-serialises only the players whose persisted fields changed since the last time;
// the bytes are the same as without it.
class SaveCache {
 public:
  // The world's bytes, valid until the next call. The buffer is kept between calls,
  // so a save does not fault in fresh memory for the whole file each time.
  const std::string& serialize(const DB& db);

 private:
  struct Entry {
    Player snapshot;   // the persisted fields as written
    std::string text;  // the player's JSON at its depth in the file
  };
  Map<Entry> players_;
  std::string out_;
};

// Reads a world file's content over db (which holds the defaults). Returns the
// parser's error text, empty on success.
std::string readWorld(std::string_view text, DB& db);

// Reads the first JSON value of a request body into req. Returns the error text,
// empty on success.
std::string readRequest(std::string_view body, Req& req);

}  // namespace vrd
