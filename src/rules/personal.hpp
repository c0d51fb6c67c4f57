// Actions that touch only the acting player: movement, the personal economy (mine,
// rest, training, Ki, fragment) and the mode switches. The dispatcher has already run
// its common frame (active soul, rest cancellation, downed gate and timer) when these
// are called. Each returns success or one text; a refusal changes nothing, except that
// a move far enough from the resting spot ends the rest even when the move is refused.
#pragma once
#include <cstdint>
#include <string_view>

#include "base/clock.hpp"
#include "rules/verdict.hpp"
#include "world/records.hpp"

namespace vrd {

// The waits (seconds) and the Ki price that clients are told about (the rule sheet).
inline constexpr int64_t kMineWait = 20;
inline constexpr int64_t kRestWait = 43200;  // from the last claim to the next rest
inline constexpr int64_t kRestMin = 1800;    // from the start of a rest to its claim
inline constexpr int64_t kTrainWait = 15;
inline constexpr int64_t kChargeWait = 3;
inline constexpr int64_t kFormCost = 10;  // Ki for one form up
inline constexpr int64_t kFragmentWait = 86400;

// Moves to (x, z) facing yaw, if the point is on the map and reachable at 12 units per
// second (plus 1 of slack) since the last accepted move, crediting at most 2 seconds.
Verdict move(Player& p, double x, double z, double yaw, Time now);

// Pays 70 coins and 2 gems every 20 s inside the crystal zone, outside the arena.
Verdict mine(Player& p, Time now);

// Starts an off-line rest, at most once per 12 hours counted from the last claim.
Verdict rest(Player& p, Time now);

// Ends a rest of at least 30 minutes with 1 coin per full minute, up to 4 hours.
Verdict claimRest(Player& p, Time now);

// Pays 100 coins every 15 s and raises soul (the active one) by a level, up to 50.
Verdict train(Player& p, Soul* soul, Time now);

// Adds 25 Ki, up to 100, every 3 s.
Verdict charge(Player& p, Time now);

// value true: one form up, for 10 Ki, when soul is strong enough; false: back to form 0.
Verdict transform(Player& p, const Soul* soul, bool value);

// Never refused: PvP stays off for a medic or a player with a test soul.
Verdict pvp(Player& p, bool value);

// Enters or leaves the arena; either way PvP and medic mode end at the spawn point.
Verdict arena(Player& p, const Config& c, bool value);

// Medic mode, inside the arena only; it switches PvP off.
Verdict medic(Player& p, bool value);

// Makes the owned soul id the active one, back at form 0.
Verdict equip(Player& p, std::string_view id);

// Goes off-line at once and ends the test mode; the session stays valid.
Verdict logout(Player& p);

// One fragment a day, for administrators.
Verdict fragment(Player& p, Time now);

}  // namespace vrd
