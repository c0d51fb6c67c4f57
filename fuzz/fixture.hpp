// A small server for the action fuzzers: players registered as a login would, each with
// a session, and a clock and randomness that the harness drives. Never saved: actions
// go through api::apply, not through the handler that writes the world file.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "api/server.hpp"
#include "base/clock.hpp"

namespace vrd::fuzz {

inline constexpr Time kStart = Time::ofSec(1'700'000'000);

// A server with the creatures at home, the default configuration (arena open or not),
// and a clock that reads *clock.
std::unique_ptr<api::Server> newFuzzServer(const Time* clock, bool arenaOpen);

// Registers a player as a login does (starting soul, 1000 coins, full health and energy,
// at the spawn point), online now, with the session token "tok-" + name.
Player& addPlayer(api::Server& s, std::string_view name, Time now);

// The request of that player's client: it carries the session token.
api::Request clientRequest(std::string_view name);

}  // namespace vrd::fuzz
