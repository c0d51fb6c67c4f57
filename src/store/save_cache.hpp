// World mode's save: the world file written whole, from the text of each player as last
// written. Only the players noted as changed since the last save (see TrackedMap) are
// serialised again, and the file goes out as pieces (the cached players' text in place),
// so a save of a large world costs little more than writing it.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "world/records.hpp"

namespace vrd::store {

class SaveCache {
 public:
  // The world's bytes as pieces to be written in order, valid until the next call. Takes
  // the players' noted changes; the first call serialises everyone.
  const std::vector<std::string_view>& pieces(DB& db);

  // The bytes of pieces(db) in one string.
  std::string serialize(DB& db);

 private:
  Map<std::string> players_;  // "name": {...}, at the player's depth in the file
  bool built_ = false;
  std::string tail_;  // everything after the players
  std::vector<std::string_view> pieces_;
};

}  // namespace vrd::store
