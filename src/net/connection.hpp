// One accepted connection, served request after request until it closes.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>

#include "api/server.hpp"
#include "metrics/metrics.hpp"
#include "net/channel.hpp"
#include "net/connections.hpp"
#include "net/routes.hpp"
#include "net/service.hpp"
#include "net/stream.hpp"

namespace vrd::net {

struct Endpoint {
  Limits limits;
  std::function<Routed(const Incoming&)> route;
  metrics::Listener listener;
  StreamTimes stream = kStreamTimes;
};

Endpoint publicEndpoint(PublicSite site, const Limits& limits);
Endpoint adminEndpoint(AdminSite site, const Limits& limits);
Endpoint metricsEndpoint(const metrics::Metrics& metrics, const api::Health& health);

// Reads each request within the endpoint's limits, routes it, runs the JSON endpoint
// routing names (its quick handler on this thread when that answers, else its full one
// on the workers), and writes the reply; once connections is stopping, only the request
// already under way. Never throws: whatever goes wrong while the
// connection is served costs this connection only.
boost::asio::awaitable<void> serveConnection(std::unique_ptr<Channel> channel, const Endpoint& endpoint,
                                             api::Server& server, boost::asio::any_io_executor workers,
                                             Connections& connections);

}  // namespace vrd::net
