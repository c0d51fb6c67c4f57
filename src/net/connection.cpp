#include "net/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <ctime>

#include "net/httpdate.hpp"
#include "net/log.hpp"
#include "net/wire.hpp"

namespace vrd::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using Clock = Channel::Clock;

namespace {

void setDeadline(Channel& channel, Clock::time_point start, milliseconds limit) {
  channel.deadline(limit.count() > 0 ? start + limit : Channel::kNever);
}

// Half-closes, then drains what the client still sends for a moment before the socket
// goes. Closing with unread input would reset the connection and could destroy the
// reply before the client reads it.
awaitable<void> lingerClose(Channel& channel) {
  channel.shutdownSend();
  channel.deadline(Clock::now() + std::chrono::milliseconds(500));
  char sink[4096];
  for (;;) {
    auto [err, n] = co_await channel.readSome(asio::buffer(sink));
    if (err) break;
  }
  channel.close();
}

// The Date header's text, written again only when the second changes.
const std::string& dateNow() {
  thread_local std::time_t at = -1;
  thread_local std::string text;
  if (std::time_t now = std::time(nullptr); now != at) {
    at = now;
    text = httpDate(now);
  }
  return text;
}

// Stamps the reply and sets its framing. A HEAD reply keeps the length it would have had.
void finish(Reply& r, bool head, bool close, unsigned requestVersion) {
  r.version(11);
  r.set(http::field::date, dateNow());
  unsigned status = r.result_int();
  if (status / 100 == 1 || status == 204 || status == 304) {
    r.erase(http::field::content_length);
    r.body().clear();
  } else {
    r.content_length(r.body().size());
  }
  if (head) r.body().clear();
  r.keep_alive(!close);
  if (!close && requestVersion == 10) r.set(http::field::connection, "keep-alive");
}

// Answers a request that could not be served, and closes.
awaitable<void> reject(Channel& channel, http::status status, std::string_view text, const Endpoint& ep,
                       metrics::Metrics& meter) {
  Reply r;
  r.result(status);
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.body().append(std::string(text));
  finish(r, false, true, 11);
  setDeadline(channel, Clock::now(), ep.limits.write);
  meter.request(ep.listener, metrics::Route::Unread, r.result_int(), 0);  // nothing was handled
  if (!co_await writeReply(channel, r)) co_await lingerClose(channel);
}

awaitable<void> rejectBad(Channel& channel, const Endpoint& ep, metrics::Metrics& meter) {
  co_await reject(channel, http::status::bad_request, "400 Bad Request", ep, meter);
}

awaitable<void> rejectHeaders(Channel& channel, const Endpoint& ep, metrics::Metrics& meter) {
  co_await reject(channel, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large", ep,
                  meter);
}

awaitable<api::Response> runWorld(api::Handlers handlers, api::Server& server, api::Request rq) {
  co_return handlers.full(server, rq);
}

// A request the parser refused, as opposed to a client that went away or was too slow.
bool isMalformed(const beast::error_code& ec) {
  return ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool expectsContinue(const http::request<http::string_body>& req) {
  return req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue");
}

// The body's length is known only when chunked is the last coding; any other
// Transfer-Encoding would leave the next request's start to a guess.
bool unframed(RequestParser& parser) {
  return !parser.chunked() && parser.get().count(http::field::transfer_encoding) > 0;
}

// The last X-Forwarded-For header: a proxy appends its own to what the client sent.
std::string lastForwardedFor(const http::request<http::string_body>& req) {
  std::string_view last;
  for (auto [it, end] = req.equal_range("X-Forwarded-For"); it != end; ++it) last = it->value();
  return std::string(last);
}

// Serves requests until the connection ends, or until a stop once the request under
// way is answered. replying is true from the moment a reply's first byte may have left.
awaitable<void> serve(Live& live, const Endpoint& ep, api::Server& server, asio::any_io_executor workers,
                      const Connections& connections, bool& replying) {
  Channel& channel = *live.channel;
  const Limits& lim = ep.limits;
  beast::flat_buffer buffer;
  std::string spare;  // the last JSON reply's body: its capacity serves the next one
  for (bool first = true; !connections.stopping(); first = false) {
    replying = false;
    if (!first && buffer.size() == 0) {
      // Kept alive: the clocks of the next request start with its first bytes.
      setDeadline(channel, Clock::now(), lim.request);
      auto [ec, n] = co_await channel.readSome(buffer.prepare(2048));
      if (ec) co_return;
      buffer.commit(n);
    }
    const auto start = Clock::now();
    channel.deadline(start + lim.header);
    RequestReader reader(channel, buffer, lim.headerBytes);
    RequestParser& parser = reader.parser();
    auto hec = co_await reader.header();
    if (hec == http::error::header_limit) {
      co_await rejectHeaders(channel, ep, server.metrics);
      co_return;
    }
    if (isMalformed(hec) || (!hec && unframed(parser))) {
      co_await rejectBad(channel, ep, server.metrics);
      co_return;
    }
    if (hec) co_return;  // gone, or too slow: no reply
    const auto headersIn = Clock::now();
    live.busy = true;

    bool tooLarge = false;
    if (!parser.is_done()) {
      auto length = parser.content_length();
      if (length && *length > api::kBodyLimit) {
        tooLarge = true;
      } else {
        setDeadline(channel, start, lim.request);
        if (expectsContinue(parser.get()) && co_await writeContinue(channel)) co_return;
        auto bec = co_await reader.body(api::kBodyLimit);
        if (bec == http::error::header_limit) {  // the trailer
          co_await rejectHeaders(channel, ep, server.metrics);
          co_return;
        }
        if (bec == http::error::body_limit)
          tooLarge = true;
        else if (bec)
          co_return;
      }
    }

    auto& req = parser.get();
    auto target = parseTarget(req.target());
    if (!target) {
      co_await rejectBad(channel, ep, server.metrics);
      co_return;
    }
    Incoming in{std::string(req.method_string()), std::move(*target), &req.base()};
    Routed routed = ep.route(in);
    if (routed.upgrade && !tooLarge) {
      // From here on the connection speaks WebSocket: a fault closes it without a reply.
      server.metrics.request(ep.listener, routed.route, 101, metrics::secondsSince(headersIn));
      replying = true;
      live.busy = false;
      std::string leftover(static_cast<const char*>(buffer.data().data()), buffer.size());
      co_await serveStream(live, parser.release(), std::move(leftover), server, workers, connections, ep.stream);
      co_return;
    }
    if (routed.handlers.full) {
      api::Request rq{in.method,
                      in.target.path,
                      std::string(req[http::field::authorization]),
                      std::string(req["X-Admin-Key"]),
                      std::move(req.body()),
                      tooLarge,
                      std::string(api::withoutPort(channel.peer())),
                      lastForwardedFor(req)};
      // Polls, moves and the manifest are answered here when the world is free at once;
      // anything that might wait goes to the workers, so this thread never blocks.
      api::Response rs;
      rs.body = std::move(spare);
      if (!routed.handlers.quick || !routed.handlers.quick(server, rq, rs))
        rs = co_await asio::co_spawn(workers, runWorld(routed.handlers, server, std::move(rq)), asio::use_awaitable);
      complete(routed, std::move(rs));
    }
    // An over-limit body was left unread: the stream holds no next request.
    const bool close = routed.close || tooLarge || !req.keep_alive() || connections.stopping();
    finish(routed.reply, in.method == "HEAD", close, req.version());
    // Counted before it leaves, so that whoever got the reply also finds it counted.
    server.metrics.request(ep.listener, routed.route, routed.reply.result_int(), metrics::secondsSince(headersIn));
    setDeadline(channel, headersIn, lim.write);
    replying = true;
    auto wec = co_await writeReply(channel, routed.reply);
    live.busy = false;
    spare = reclaim(routed);
    if (wec) co_return;
    if (close) {
      co_await lingerClose(channel);
      co_return;
    }
  }
}

// The one place where a fault met while serving this connection ends: parsing,
// routing, a handler on the workers, writing. It costs the connection, never the
// process or the other players.
awaitable<void> guarded(Live& live, const Endpoint& endpoint, api::Server& server, asio::any_io_executor workers,
                        Connections& connections) {
  Channel& channel = *live.channel;
  bool replying = false;
  std::string fault;
  try {
    co_await serve(live, endpoint, server, workers, connections, replying);
    co_return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  logLine("http: panic serving " + channel.peer() + ": " + fault);
  try {
    if (replying)
      channel.close();  // a reply cut short cannot be mended
    else
      co_await rejectBad(channel, endpoint, server.metrics);
  } catch (...) {
    channel.close();
  }
}

}  // namespace

Endpoint publicEndpoint(PublicSite site, const Limits& limits) {
  return {limits, [site = std::move(site)](const Incoming& in) { return routePublic(site, in); },
          metrics::Listener::Public};
}

Endpoint adminEndpoint(AdminSite site, const Limits& limits) {
  return {limits, [site = std::move(site)](const Incoming& in) { return routeAdmin(site, in); },
          metrics::Listener::Admin};
}

// A scraper is a client like any other: the public listener's limits.
Endpoint metricsEndpoint(const metrics::Metrics& metrics, const api::Health& health) {
  return {kPublicLimits, [&metrics, &health](const Incoming& in) { return routeMetrics(metrics, health, in); },
          metrics::Listener::Metrics};
}

awaitable<void> serveConnection(std::unique_ptr<Channel> channel, const Endpoint& endpoint, api::Server& server,
                                asio::any_io_executor workers, Connections& connections) {
  std::shared_ptr<Live> live = connections.open(std::move(channel), co_await asio::this_coro::executor);
  server.metrics.connectionOpened(endpoint.listener);
  co_await guarded(*live, endpoint, server, workers, connections);
  server.metrics.connectionClosed(endpoint.listener);
  connections.closed(live);
}

}  // namespace vrd::net
