// The player's public view: the record as clients see it, in every reply that shows a
// player (login, state, actions, the admin overview).
#pragma once
#include <optional>
#include <string_view>

#include "json/writer.hpp"
#include "world/records.hpp"

namespace vrd::api {

// Writes the public view of p: every persisted key but "salt" and "hash", plus "model"
// and, while set, "test_soul"; keys in ascending byte order, numbers as doubles.
void writePublic(json::Writer& w, const Player& p);

// A copy of the first of p's souls whose ID equals id; none when no soul matches.
// The test soul is not looked at.
std::optional<Soul> soul(const Player& p, std::string_view id);

}  // namespace vrd::api
