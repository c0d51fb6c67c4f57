// One accepted connection, served request after request until it closes.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

#include "api/server.hpp"
#include "metrics/metrics.hpp"
#include "net/connections.hpp"
#include "net/routes.hpp"
#include "net/service.hpp"

namespace vrd::net {

struct Endpoint {
  Limits limits;
  std::function<Routed(const Incoming&)> route;
  metrics::Listener listener;
};

// Reads each request within the endpoint's limits, routes it, runs a world handler on
// the worker pool when routing names one, and writes the reply; after a stop began,
// only the request already under way. Never throws.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Endpoint& endpoint,
                                             api::Server& server, boost::asio::thread_pool& workers,
                                             Connections& connections);

}  // namespace vrd::net
