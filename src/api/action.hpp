// The action endpoint's frame and dispatcher.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "api/server.hpp"
#include "rules/verdict.hpp"

namespace vrd::api {

// The numbers of an action that clients are told: its Ki price, its own cooldown in
// seconds and its reach; 0 where the action has no such number.
struct ActionNumbers {
  int64_t ki = 0;
  int64_t cooldownSec = 0;
  double range = 0;
};

// What the frame does around an action, beside its rule: for a client of the table
// (the fuzzer's model of the frame) that must not keep a list of names of its own.
struct ActionInfo {
  std::string_view name;
  ActionNumbers numbers;
  bool keepsRest = false;    // does not end a rest in progress
  bool whileDowned = false;  // allowed while the caller waits for a rescue
};

// Every action name the dispatcher knows, with its numbers, in the table's order.
std::span<const ActionInfo> actionTable();
// The row of an action name; null for a name outside the vocabulary.
const ActionInfo* actionInfo(std::string_view name);

// Performs one player action: the common frame (active soul, rest cancellation,
// target, downed gate, downed timer), then the action named by req.Action. What the
// frame changed stays even when the action is refused.
Verdict apply(Server& s, Player& me, const Req& req, Time now) REQUIRES(s.mu);

// POST /api/action and its quick form (server.hpp), for a request that came over a
// stream: everything the same but a success's reply, {"ok":true} without the view,
// which the stream's next push carries.
Response actionWithoutView(Server& s, const Request& rq) EXCLUDES(s.mu);
bool actionWithoutViewAtOnce(Server& s, const Request& rq, Response& rs) EXCLUDES(s.mu);

}  // namespace vrd::api
