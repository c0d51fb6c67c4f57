#include "net/connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <ctime>

#include "net/httpdate.hpp"
#include "net/log.hpp"

namespace vrd::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

void setDeadline(beast::tcp_stream& stream, Clock::time_point start, milliseconds limit) {
  if (limit.count() > 0)
    stream.expires_at(start + limit);
  else
    stream.expires_never();
}

// Half-closes, then drains what the client still sends for a moment before the socket
// goes. Closing with unread input would reset the connection and could destroy the
// reply before the client reads it.
awaitable<void> lingerClose(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::milliseconds(500));
  char sink[4096];
  for (;;) {
    auto [err, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (err) break;
  }
  stream.close();
}

// Stamps the reply and sets its framing. A HEAD reply keeps the length it would have had.
void finish(Reply& r, bool head, bool close, unsigned requestVersion) {
  r.version(11);
  r.set(http::field::date, httpDate(std::time(nullptr)));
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

// Answers a request that could not be read, and closes.
awaitable<void> reject(beast::tcp_stream& stream, http::status status, std::string_view text,
                       const Endpoint& ep, metrics::Metrics& meter) {
  Reply r;
  r.result(status);
  r.set(http::field::content_type, "text/plain; charset=utf-8");
  r.body().append(std::string(text));
  finish(r, false, true, 11);
  setDeadline(stream, Clock::now(), ep.limits.write);
  meter.request(ep.listener, metrics::Route::Unread, r.result_int(), 0);  // nothing was handled
  auto [ec, n] = co_await http::async_write(stream, r, kTuple);
  if (!ec) co_await lingerClose(stream);
}

awaitable<api::Response> runWorld(WorldHandler handler, api::Server& server, api::Request rq) {
  co_return handler(server, rq);
}

// A request the parser refused, as opposed to a client that went away or was too slow.
bool isMalformed(const beast::error_code& ec) {
  return ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

bool expectsContinue(const http::request<http::string_body>& req) {
  return req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue");
}

awaitable<void> serve(Live& live, const Endpoint& ep, api::Server& server, asio::thread_pool& workers,
                      const Connections& connections) {
  beast::tcp_stream& stream = live.stream;
  const Limits& lim = ep.limits;
  beast::flat_buffer buffer;
  for (bool first = true; !connections.stopping(); first = false) {
    if (!first && buffer.size() == 0) {
      // Kept alive: the clocks of the next request start with its first bytes.
      setDeadline(stream, Clock::now(), lim.request);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(2048), kTuple);
      if (ec) co_return;
      buffer.commit(n);
    }
    const auto start = Clock::now();
    stream.expires_at(start + lim.header);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(lim.headerBytes));
    parser.body_limit(boost::none);  // the body limit is applied below, once the headers are in
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    if (hec == http::error::header_limit) {
      co_await reject(stream, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large", ep,
                      server.metrics);
      co_return;
    }
    if (isMalformed(hec)) {
      co_await reject(stream, http::status::bad_request, "400 Bad Request", ep, server.metrics);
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
        setDeadline(stream, start, lim.request);
        if (expectsContinue(parser.get())) {
          http::response<http::empty_body> go{http::status::continue_, 11};
          auto [cec, cn] = co_await http::async_write(stream, go, kTuple);
          if (cec) co_return;
        }
        parser.body_limit(api::kBodyLimit);
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, kTuple);
        if (bec == http::error::body_limit)
          tooLarge = true;
        else if (bec)
          co_return;
      }
    }

    auto& req = parser.get();
    auto target = parseTarget(req.target());
    if (!target) {
      co_await reject(stream, http::status::bad_request, "400 Bad Request", ep, server.metrics);
      co_return;
    }
    Incoming in{std::string(req.method_string()), std::move(*target), &req.base()};
    Routed routed = ep.route(in);
    if (routed.handler) {
      api::Request rq{in.method, in.target.path, std::string(req[http::field::authorization]),
                      std::string(req["X-Admin-Key"]), std::move(req.body()), tooLarge};
      // Polls, moves and the manifest are answered here when the world is free at once;
      // anything that might wait goes to the workers, so this thread never blocks.
      api::Response rs;
      if (!api::answerAtOnce(server, routed.handler, rq, rs))
        rs = co_await asio::co_spawn(workers, runWorld(routed.handler, server, std::move(rq)), asio::use_awaitable);
      complete(routed, std::move(rs));
    }
    // An over-limit body was left unread: the stream holds no next request.
    const bool close = routed.close || tooLarge || !req.keep_alive() || connections.stopping();
    finish(routed.reply, in.method == "HEAD", close, req.version());
    // Counted before it leaves, so that whoever got the reply also finds it counted.
    server.metrics.request(ep.listener, routed.route, routed.reply.result_int(), metrics::secondsSince(headersIn));
    setDeadline(stream, headersIn, lim.write);
    auto [wec, wn] = co_await http::async_write(stream, routed.reply, kTuple);
    live.busy = false;
    if (wec) co_return;
    if (close) {
      co_await lingerClose(stream);
      co_return;
    }
  }
}

}  // namespace

awaitable<void> serveConnection(tcp::socket socket, const Endpoint& endpoint, api::Server& server,
                                asio::thread_pool& workers, Connections& connections) {
  std::shared_ptr<Live> live = connections.open(std::move(socket));
  beast::tcp_stream& stream = live->stream;
  server.metrics.connectionOpened(endpoint.listener);
  try {
    co_await serve(*live, endpoint, server, workers, connections);
  } catch (const std::exception& e) {
    // A failing handler costs its connection, never the process.
    beast::error_code ec;
    auto peer = stream.socket().remote_endpoint(ec);
    logLine("http: panic serving " + (ec ? std::string("?") : peer.address().to_string() + ":" +
                                                                  std::to_string(peer.port())) +
            ": " + e.what());
  }
  server.metrics.connectionClosed(endpoint.listener);
  connections.closed(live);
}

}  // namespace vrd::net
