// Accounts and sessions: the password digest, constant-time comparison, and the
// session check of every player request.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"
#include "api/server.hpp"
#include "world/common_rules.hpp"

namespace vrd::api {

// SHA-256 of salt ":" password, then 120000 more rounds over the 32-byte digest; 64
// lowercase hexadecimal characters.
std::string digest(std::string_view password, std::string_view salt);

// Equal length and bytes; for equal lengths, the time does not depend on where they differ.
bool eq(std::string_view a, std::string_view b);

// Whether rq comes without the admin key; rs then holds the 403 that every admin endpoint
// answers first, before the method, the body or the world's lock, so that a caller
// without the key learns nothing and never holds up the game.
bool withoutAdminKey(const Server& s, const Request& rq, Response& rs);

// The player of the request's session, or null with error set to the 401 text.
// Marks the player as seen.
Player* auth(Server& s, const Request& rq, Time now, std::string& error) REQUIRES(s.mu);

// Marks p as seen at now, which keeps it online for the next 20 seconds (see online()). Every
// authenticated request does this; nothing else makes a player online.
void markSeen(Server& s, Player& p, int64_t now) REQUIRES(s.mu);

// The players online at now (seen later than now − 20), in no particular order.
// Forgets the ones that have left.
std::vector<Player*> onlinePlayers(Server& s, int64_t now) REQUIRES(s.mu);
// The same, to be read only: nothing is noted for the next save (reaching a player for
// writing notes it, see world/tracked_map.hpp), which every poll would otherwise do for
// every player online.
std::vector<const Player*> onlineViews(Server& s, int64_t now) REQUIRES(s.mu);

// Full Unicode lower-casing, code point by code point.
std::string lower(std::string_view s);

inline constexpr size_t kOnlineLimit = 20;

}  // namespace vrd::api
