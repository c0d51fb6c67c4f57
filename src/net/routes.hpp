// The route tables of the three listeners. Routing never touches the world: it answers
// at once (redirects, OPTIONS, static files, metrics, 404) or names the JSON endpoint
// whose handlers the connection then runs (see api::Handlers for which runs where).
#pragma once
#include <chrono>
#include <string>

#include "api/http.hpp"
#include "api/server.hpp"
#include "metrics/metrics.hpp"
#include "net/message.hpp"
#include "net/service.hpp"

namespace vrd::net {

struct Routed {
  Reply reply;  // complete unless handlers.full is set; holds the headers set so far
  api::Handlers handlers{};
  bool close = false;                 // close the connection after the reply
  bool upgrade = false;               // the connection becomes a stream (net/stream.hpp); no reply
  std::chrono::milliseconds hold{0};  // read nothing more for this long after the reply
  metrics::Route route = metrics::Route::Files;
};

Routed routePublic(const PublicSite& site, const Incoming& in);
Routed routeAdmin(const AdminSite& site, const Incoming& in);
// GET /metrics: the exposition, taken without the world lock; GET /healthz: 200 while
// the creature loop ticks, 503 once it has stalled; GET /readyz: 200 while the server
// takes players, 503 before and from the moment a stop begins; 404 elsewhere.
Routed routeMetrics(const metrics::Metrics& metrics, const api::Health& health, const Incoming& in);

// Puts a world handler's answer into the reply that routing prepared.
void complete(Routed& routed, api::Response&& rs);
// Once that reply is sent: the buffer of the answer's body, emptied, for the next one
// (none when it is large).
std::string reclaim(Routed& routed);

}  // namespace vrd::net
