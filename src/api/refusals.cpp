/*
 * Turns the guard's verdict into what the client reads: a status, a text in Portuguese and the
 * seconds of Retry-After. Waits are rounded up at each step, so a client that obeys them does not
 * come back early. holdAfterRefusal goes last, on the reply that refuse or refuseBusy has filled.
 */
#include "api/refusals.hpp"

#include <algorithm>

#include "api/envelope.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kTooManyForAccount = "Muitas tentativas com esta conta; tente de novo em ";
constexpr std::string_view kTooManyFromAddress = "Muitas tentativas deste endereço; tente de novo em ";
constexpr std::string_view kTooManyAccounts = "Muitas contas criadas deste endereço; tente de novo em ";
constexpr std::string_view kBusy = "Servidor ocupado; tente de novo em instantes";

}  // namespace

std::string waitText(int64_t ms) {
  const int64_t seconds = std::max<int64_t>(1, (ms + 999) / 1000);
  if (seconds < 60) return std::to_string(seconds) + (seconds == 1 ? " segundo" : " segundos");
  // Rounded up from seconds already rounded up: 60001 ms is 61 seconds, then 2 minutes.
  const int64_t minutes = (seconds + 59) / 60;
  if (minutes <= 90) return std::to_string(minutes) + (minutes == 1 ? " minuto" : " minutos");
  // The day's registrations, or a setting's long wait.
  const int64_t hours = (minutes + 59) / 60;
  return std::to_string(hours) + " horas";
}

void refuse(Response& rs, const guard::Admission& refused) {
  // A reason other than Account or Address is worded as the registration limit.
  const std::string_view lead = refused.reason == guard::Throttled::Account   ? kTooManyForAccount
                                : refused.reason == guard::Throttled::Address ? kTooManyFromAddress
                                                                              : kTooManyAccounts;
  fail(rs, 429, std::string(lead) + waitText(refused.retryMs));
  rs.retryAfter = std::max<int64_t>(1, (refused.retryMs + 999) / 1000);
}

void refuseBusy(Response& rs) {
  fail(rs, 503, kBusy);
  rs.retryAfter = 1;
}

void holdAfterRefusal(const guard::LoginGuard& guard, const Request& rq, Response& rs) {
  // A reply without a wait is left alone; a retryAfter of 30 gives min(30000, 1000), a hold of
  // 1000 ms.
  if (rs.retryAfter > 0 && guard.direct(rq.peer)) rs.holdMs = std::min(rs.retryAfter * 1000, kRefusalHoldMs);
}

}  // namespace vrd::api
