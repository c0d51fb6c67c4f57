/*
 * Refreshes the cached text of changed players, then lays out head, players and tail as views into
 * strings the cache owns.
 */
#include "store/save_cache.hpp"

#include "world/json_forms.hpp"

namespace vrd::store {

const std::vector<std::string_view>& SaveCache::pieces(DB& db) {
  auto changes = db.Players.takeChanges();
  auto text = [](const std::string& name, const Player& p) {
    std::string t;
    writePlayerEntry(t, name, p);
    return t;
  };
  if (!built_ || changes.all) {
    players_.clear();
    for (const auto& [name, p] : db.Players) players_.emplace_hint(players_.end(), name, text(name, p));
    built_ = true;
  } else {
    for (const std::string& name : changes.keys) {
      // A noted name no longer in the world loses its cached text.
      if (const Player* p = find(std::as_const(db.Players), name))
        players_.insert_or_assign(name, text(name, *p));
      else
        players_.erase(name);
    }
  }

  pieces_.clear();
  pieces_.push_back(kWorldHead);
  for (const auto& [name, t] : players_) {
    // Only the head precedes the first player: the size here runs 1, 3, 5, so just the first sees
    // true.
    pieces_.push_back(playerSeparator(pieces_.size() == 1));
    pieces_.push_back(t);
  }
  pieces_.push_back(playersEnd(players_.empty()));
  // The rest is small: written afresh.
  tail_.clear();
  writeWorldTail(tail_, db);
  // Viewed only once complete, since growing tail_ could move its bytes.
  pieces_.push_back(tail_);
  return pieces_;
}

std::string SaveCache::serialize(DB& db) {
  std::string out;
  for (std::string_view piece : pieces(db)) out.append(piece);
  return out;
}

}  // namespace vrd::store
