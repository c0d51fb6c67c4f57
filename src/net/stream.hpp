// GET /api/stream: a WebSocket that carries the player's state as the server pushes it
// (api/streams.hpp says when). The client's first message is {"token": "…"}, with
// "delta": true for deltas (api/delta.hpp) in place of whole snapshots; a refused one
// closes with 1008 and the text a poll would get, as does silence for the first five
// seconds. Later messages are actions, the body of a POST /api/action with a "call"
// number that the small reply carries (api/push.hpp); {"resync": true}, after which the
// next snapshot comes whole; and {"probe": true}, answered {"probe":true} once the world's
// lock could be taken. One is read at a time, and answered before the next is read. The
// server pings every ten seconds and closes a stream that has not answered with a pong
// for thirty; the first message is at most 1 KB, later ones 64 KB (1009 beyond).
// permessage-deflate is agreed when the client offers it.
//
// Everything of a stream runs on the I/O thread but the first message's check, which
// needs the world lock and goes to the workers. Snapshots come from other threads
// through the stream's outbox: one snapshot being written and at most one waiting,
// the waiting one replaced by each newer one, so a client that reads slowly costs
// nothing but its own staleness, and never holds up the I/O thread or anyone else.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "api/server.hpp"
#include "net/connections.hpp"
#include "net/message.hpp"
#include "net/service.hpp"
#include "net/wire.hpp"

namespace vrd::net {

// Whether routing lets GET /api/stream become a stream: the reply is left untouched
// when it does, else holds the refusal, a reply like any other (426 without an upgrade,
// 403 for a foreign origin, 400 for a handshake that is not one, 426 for a version other
// than 13). Browsers always send Origin; a client without one is no browser page.
bool acceptStream(const PublicSite& site, const Incoming& in, Reply& refusal);

// Serves the stream once routing accepted the upgrade request; leftover holds what the
// client sent after it. Returns when the connection is done.
boost::asio::awaitable<void> serveStream(Live& live, http::request<http::string_body> upgrade, std::string leftover,
                                         api::Server& server, boost::asio::any_io_executor workers,
                                         const Connections& connections, const StreamTimes& times);

}  // namespace vrd::net
