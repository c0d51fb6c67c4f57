// The replies of a refused login or registration: the guard (guard/login_guard.hpp) says
// whether and for how long, these say it to the client.
#pragma once
#include <cstdint>
#include <string>

#include "api/http.hpp"
#include "guard/login_guard.hpp"

namespace vrd::api {

// The 429 reply of a refused attempt: what was refused and when to come back, in the
// text and in Retry-After.
void refuse(Response& rs, const guard::Admission& refused);
// The 503 reply of a login whose digest found the queue full.
void refuseBusy(Response& rs);

// After a refusal that says when to come back (a 429 or 503 above) over a connection of
// the client's own, that connection is not read again for a moment: a flood of guesses
// on a few connections then costs the server a few replies a second, not as many as it
// can write, and the players' requests no longer queue behind them. Never more than
// kRefusalHoldMs, nor longer than the wait itself.
inline constexpr int64_t kRefusalHoldMs = 1000;
void holdAfterRefusal(const guard::LoginGuard& guard, const Request& rq, Response& rs);

// "2 segundos", "1 minuto", "3 horas": a wait as the texts above say it, rounded up.
std::string waitText(int64_t ms);

}  // namespace vrd::api
