// One accepted connection, served request after request until it closes.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>

#include "api/server.hpp"
#include "net/routes.hpp"
#include "net/service.hpp"

namespace vrd::net {

struct Endpoint {
  Limits limits;
  std::function<Routed(const Incoming&)> route;
};

// Reads each request within the endpoint's limits, routes it, runs the JSON endpoint
// routing names (its quick handler on this thread when that answers, else its full one
// on the worker pool), and writes the reply. Never throws.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, const Endpoint& endpoint,
                                             api::Server& server, boost::asio::thread_pool& workers);

}  // namespace vrd::net
