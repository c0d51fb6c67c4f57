// The action endpoint's frame and dispatcher.
#pragma once
#include "api/server.hpp"
#include "rules/verdict.hpp"

namespace vrd::api {

// Performs one player action: the common frame (active soul, rest cancellation,
// target, downed gate, downed timer), then the action named by req.Action. What the
// frame changed stays even when the action is refused.
Verdict apply(Server& s, Player& me, const Req& req, Time now) REQUIRES(s.mu);

// Gets a downed player up at the spawn point once the downed time is over.
void settleDowned(Player& p, int64_t now);

}  // namespace vrd::api
