#include "net/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>

#include "base/log.hpp"
#include "net/httpdate.hpp"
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

// How reading a request's body ended.
enum class Body {
  Read,      // whole, or there was none
  TooLarge,  // over the limit and left unread: the handler says so, the connection closes
  End,       // the connection ends without a reply (already sent, or the client is gone)
};

// One connection's requests, served one after another. Each step below returns whether
// the connection goes on; a step that ends it has already answered what needs an answer.
class RequestLoop {
 public:
  RequestLoop(Live& live, const Endpoint& ep, api::Server& server, asio::any_io_executor workers,
              const Connections& connections, bool& replying)
      : live_(live),
        channel_(*live.channel),
        ep_(ep),
        server_(server),
        workers_(std::move(workers)),
        connections_(connections),
        replying_(replying) {}

  // Serves requests until the connection ends, or until a stop once the request under
  // way is answered. replying is true from the moment a reply's first byte may have left.
  awaitable<void> run() {
    for (bool first = true; !connections_.stopping(); first = false) {
      replying_ = false;
      if (!first && buffer_.size() == 0 && !co_await awaitNext()) co_return;
      if (!co_await serveOne()) co_return;
    }
  }

 private:
  // Kept alive: the clocks of the next request start with its first bytes.
  awaitable<bool> awaitNext() {
    setDeadline(channel_, Clock::now(), ep_.limits.request);
    auto [ec, n] = co_await channel_.readSome(buffer_.prepare(2048));
    if (ec) co_return false;
    buffer_.commit(n);
    co_return true;
  }

  awaitable<bool> serveOne() {
    const auto start = Clock::now();
    channel_.deadline(start + ep_.limits.header);
    RequestReader reader(channel_, buffer_, ep_.limits.headerBytes);
    if (!co_await readHead(reader)) co_return false;
    const auto headersIn = Clock::now();
    live_.busy = true;
    const Body body = co_await readBody(reader, start);
    if (body == Body::End) co_return false;
    const bool tooLarge = body == Body::TooLarge;

    auto& req = reader.parser().get();
    auto target = parseTarget(req.target());
    if (!target) {
      co_await rejectBad(channel_, ep_, server_.metrics);
      co_return false;
    }
    Incoming in{std::string(req.method_string()), std::move(*target), &req.base(), req.version()};
    Routed routed = ep_.route(in);
    if (routed.upgrade && !tooLarge) {
      co_await upgrade(reader.parser(), routed, headersIn);
      co_return false;
    }
    if (routed.handlers.full) co_await runHandler(routed, in, req, tooLarge);
    co_return co_await answer(routed, in, req, tooLarge, headersIn);
  }

  // The request line and headers; a request over the header limit, malformed, or with a
  // body whose end cannot be found is answered and ends the connection.
  awaitable<bool> readHead(RequestReader& reader) {
    auto hec = co_await reader.header();
    if (hec == http::error::header_limit) {
      co_await rejectHeaders(channel_, ep_, server_.metrics);
      co_return false;
    }
    if (isMalformed(hec) || (!hec && unframed(reader.parser()))) {
      co_await rejectBad(channel_, ep_, server_.metrics);
      co_return false;
    }
    co_return !hec;  // else gone, or too slow: no reply
  }

  // The body, within the whole request's time. One announced over the limit is not read
  // at all; the client's Expect: 100-continue is answered only for one that will be.
  awaitable<Body> readBody(RequestReader& reader, Clock::time_point start) {
    RequestParser& parser = reader.parser();
    if (parser.is_done()) co_return Body::Read;
    auto length = parser.content_length();
    if (length && *length > api::kBodyLimit) co_return Body::TooLarge;
    setDeadline(channel_, start, ep_.limits.request);
    if (expectsContinue(parser.get()) && co_await writeContinue(channel_)) co_return Body::End;
    auto bec = co_await reader.body(api::kBodyLimit);
    if (bec == http::error::header_limit) {  // the trailer
      co_await rejectHeaders(channel_, ep_, server_.metrics);
      co_return Body::End;
    }
    if (bec == http::error::body_limit) co_return Body::TooLarge;
    co_return bec ? Body::End : Body::Read;
  }

  // From here on the connection speaks WebSocket: a fault closes it without a reply.
  awaitable<void> upgrade(RequestParser& parser, const Routed& routed, Clock::time_point headersIn) {
    server_.metrics.request(ep_.listener, routed.route, 101, metrics::secondsSince(headersIn));
    replying_ = true;
    live_.busy = false;
    std::string leftover(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    co_await serveStream(live_, parser.release(), std::move(leftover), server_, workers_, connections_, ep_.stream);
  }

  // Polls, moves and the manifest are answered here when the world is free at once;
  // anything that might wait goes to the workers, so this thread never blocks.
  awaitable<void> runHandler(Routed& routed, const Incoming& in, http::request<http::string_body>& req, bool tooLarge) {
    api::Request rq{in.method,
                    in.target.path,
                    std::string(req[http::field::authorization]),
                    std::string(req["X-Admin-Key"]),
                    std::move(req.body()),
                    tooLarge,
                    std::string(guard::withoutPort(channel_.peer())),
                    lastForwardedFor(req),
                    std::string(req[http::field::if_match]),
                    in.target.query};
    api::Response rs;
    rs.body = std::move(spare_);
    if (!routed.handlers.quick || !routed.handlers.quick(server_, rq, rs))
      rs = co_await asio::co_spawn(workers_, runWorld(routed.handlers, server_, std::move(rq)), asio::use_awaitable);
    complete(routed, std::move(rs));
  }

  // Writes the reply; the connection goes on unless it is to close after it.
  awaitable<bool> answer(Routed& routed, const Incoming& in, const http::request<http::string_body>& req, bool tooLarge,
                         Clock::time_point headersIn) {
    // An over-limit body was left unread: the stream holds no next request.
    const bool close = routed.close || tooLarge || !req.keep_alive() || connections_.stopping();
    finish(routed.reply, in.method == "HEAD", close, req.version());
    // Counted before it leaves, so that whoever got the reply also finds it counted.
    server_.metrics.request(ep_.listener, routed.route, routed.reply.result_int(), metrics::secondsSince(headersIn));
    setDeadline(channel_, headersIn, ep_.limits.write);
    replying_ = true;
    auto wec = co_await writeReply(channel_, routed.reply);
    live_.busy = false;
    spare_ = reclaim(routed);
    if (wec) co_return false;
    if (close) {
      co_await lingerClose(channel_);
      co_return false;
    }
    if (routed.hold.count() > 0) co_return co_await holdOff(routed.hold);
    co_return true;
  }

  // Between two requests, reading nothing (see api::Response::holdMs); a stop ends the
  // wait at once, as it closes a connection between requests.
  awaitable<bool> holdOff(milliseconds hold) {
    asio::steady_timer timer(co_await asio::this_coro::executor, hold);
    live_.onStop = [&timer] { timer.cancel(); };
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    live_.onStop = nullptr;
    co_return !connections_.stopping();
  }

  Live& live_;
  Channel& channel_;
  const Endpoint& ep_;
  api::Server& server_;
  asio::any_io_executor workers_;
  const Connections& connections_;
  bool& replying_;
  beast::flat_buffer buffer_;
  std::string spare_;  // the last JSON reply's body: its capacity serves the next one
};

awaitable<void> serve(Live& live, const Endpoint& ep, api::Server& server, asio::any_io_executor workers,
                      const Connections& connections, bool& replying) {
  RequestLoop loop(live, ep, server, std::move(workers), connections, replying);
  co_await loop.run();
}

// The one place where a fault met while serving this connection ends: parsing,
// routing, a handler on the workers, writing. It costs the connection, never the
// process or the other players.
awaitable<void> serveContained(Live& live, const Endpoint& endpoint, api::Server& server, asio::any_io_executor workers,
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
  co_await serveContained(*live, endpoint, server, workers, connections);
  server.metrics.connectionClosed(endpoint.listener);
  connections.closed(live);
}

}  // namespace vrd::net
