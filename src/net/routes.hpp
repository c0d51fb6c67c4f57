// The route tables of the three listeners. Routing never touches the world: it answers at once (redirects,
// OPTIONS, static files, 404) or names the world handler that the connection then runs
// on the worker pool, away from the I/O threads.
#pragma once
#include <string>

#include "api/http.hpp"
#include "api/server.hpp"
#include "metrics/metrics.hpp"
#include "net/message.hpp"
#include "net/service.hpp"

namespace vrd::net {

using WorldHandler = api::Response (*)(api::Server&, const api::Request&);

struct Routed {
  Reply reply;                   // complete unless handler is set; holds the headers set so far
  WorldHandler handler = nullptr;
  bool close = false;            // close the connection after the reply
  metrics::Route route = metrics::Route::Files;
};

Routed routePublic(const PublicSite& site, const Incoming& in);
Routed routeAdmin(const AdminSite& site, const Incoming& in);
// GET /metrics: the exposition, taken without the world lock; 404 elsewhere.
Routed routeMetrics(const metrics::Metrics& metrics, const Incoming& in);

// Puts a world handler's answer into the reply that routing prepared.
void complete(Routed& routed, api::Response&& rs);

}  // namespace vrd::net
