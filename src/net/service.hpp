// The HTTP side of the server: the public listener for players, the loopback listener
// for the administration panel and, when asked for, the metrics listener. This header is free of any socket library so
// that start-up can use it without compiling one.
//
// Threads: one I/O thread reads and writes every connection, each connection on a task
// of its own, and serves static files directly. It never waits: a request to a JSON
// endpoint that might (for the world lock, a password digest or a save) runs on a
// separate worker pool, so none of them ever delays a static file or another
// connection; the I/O thread answers itself only the polls, moves and manifests that
// need no save and find the world lock free at once. One thread is enough for at most
// 20 players, and a request it answers itself costs no hand-off to another thread.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/server.hpp"
#include "base/status.hpp"

namespace vrd::net {

using std::chrono::milliseconds;

struct Limits {
  milliseconds header;   // request line and headers, from the first byte of the request
  milliseconds request;  // the whole request, body included, and the keep-alive wait; 0 for none
  milliseconds write;    // the reply, counted from the end of the headers; 0 for none
  size_t headerBytes;    // over it the reply is 431 and the connection closes
};

// Slow or oversized clients must not hold player connections.
inline constexpr Limits kPublicLimits{milliseconds(5000), milliseconds(10000), milliseconds(15000), 16384};
// The panel is on the same machine: only the headers are timed.
inline constexpr Limits kAdminLimits{milliseconds(5000), milliseconds(0), milliseconds(0), 1 << 20};

// The clocks of a state stream (net/stream.hpp); zero turns one off (a replayed
// connection has no clock).
struct StreamTimes {
  milliseconds firstMessage{5000};
  milliseconds ping{10000};
  milliseconds silence{30000};  // without a pong, the stream is closed
  milliseconds closing{5000};   // the close handshake, and the opening one's reply
};

inline constexpr StreamTimes kStreamTimes{};
inline constexpr StreamTimes kUntimed{milliseconds(0), milliseconds(0), milliseconds(0), milliseconds(0)};

// The admin listener's address unless VRD_ADMIN_LISTEN names another (loopback) one.
inline constexpr const char* kAdminAddress = "127.0.0.1:8788";

struct PublicSite {
  std::string web;     // the web directory, read once at start
  std::string origin;  // the one browser origin given cross-origin headers; empty for none
};

struct AdminSite {
  std::function<std::string()> web;  // the web directory, asked again at every request
};

class Service {
 public:
  explicit Service(api::Server& server);
  // Stops serving at once and waits for the threads.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Listening sockets another process handed over, by name ("admin", "public",
  // "metrics"): the listen call of that name serves its socket instead of opening one.
  // Before the listen calls.
  void inherit(std::map<std::string, int> sockets);

  // Each opens a TCP listener on "host:port" (or takes the inherited one) and serves it
  // from then on; an error when the address cannot be listened on.
  Status listenAdmin(const std::string& address, AdminSite site, const Limits& limits = kAdminLimits);
  Status listenPublic(const std::string& address, PublicSite site, const Limits& limits = kPublicLimits,
                      const StreamTimes& stream = kStreamTimes);
  // GET /metrics for a scraper, with the public listener's limits.
  Status listenMetrics(const std::string& address);

  // The ports actually bound (for port 0 in tests); 0 before listening.
  unsigned short adminPort() const;
  unsigned short publicPort() const;
  unsigned short metricsPort() const;

  // Serving goes on in threads of its own until stop(); a listener that fails ends the
  // process.
  //
  // An orderly stop: no listener accepts any more, connections between requests close,
  // the requests under way finish and write their replies, then their connections
  // close. Whatever is still open after grace is closed as it stands. Returns once
  // every connection is gone (or, for handlers that never return, shortly after grace).
  void stop(milliseconds grace);

  // For a hand-over to another process: stops accepting but keeps every listening socket
  // open, so that connections arriving meanwhile wait in its queue, then ends the
  // connections as stop() does. Returns once none is left.
  void pause(milliseconds grace);
  // Accepts again after pause(), the connections that waited first.
  void resume();
  // The listening sockets and their names, to hand to another process. They stay open
  // here until stop().
  std::vector<std::pair<std::string, int>> sockets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrd::net
