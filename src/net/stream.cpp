#include "net/stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <exception>
#include <optional>

#include "api/delta.hpp"
#include "api/push.hpp"
#include "base/mutex.hpp"
#include "net/channel_stream.hpp"
#include "net/httpdate.hpp"

namespace vrd::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::awaitable;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kDeflateWindow = 12;
constexpr int kDeflateMemory = 5;
constexpr int kDeflateLevel = 1;
using Clock = std::chrono::steady_clock;
using WebSocket = websocket::stream<ChannelStream>;

// The snapshots on their way to one stream. send and end come from any thread; the
// writer takes them on the I/O thread, woken through its bell.
class Outbox final : public api::StreamSink, public std::enable_shared_from_this<Outbox> {
 public:
  struct Ending {
    api::StreamEnd code;
    std::string reason;
  };

  explicit Outbox(asio::any_io_executor executor) : executor_(std::move(executor)) {}

  void send(std::string snapshot) override EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (ending_) return;
      waiting_ = std::move(snapshot);  // an older one still waiting is dropped here
    }
    ring();
  }

  void end(api::StreamEnd code, std::string reason) override EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (ending_) return;
      ending_ = Ending{code, std::move(reason)};
      waiting_.reset();
    }
    ring();
  }

  // I/O thread: what to do next. The ending comes first, and once.
  std::optional<Ending> takeEnding() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!ending_ || endTaken_) return std::nullopt;
    endTaken_ = true;
    return ending_;
  }
  std::optional<std::string> takeSnapshot() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return std::exchange(waiting_, std::nullopt);
  }
  bool ending() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return ending_.has_value();
  }

  // The writer's bell while it waits; touched on the I/O thread only.
  asio::steady_timer* bell = nullptr;

 private:
  // One wake-up on its way at a time: a burst of snapshots costs one hand-off.
  void ring() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      if (rung_) return;
      rung_ = true;
    }
    asio::post(executor_, [self = shared_from_this()] {
      {
        MutexLock lock(self->mu_);
        self->rung_ = false;
      }
      if (self->bell) self->bell->cancel();
    });
  }

  asio::any_io_executor executor_;
  Mutex mu_;
  std::optional<std::string> waiting_ GUARDED_BY(mu_);
  std::optional<Ending> ending_ GUARDED_BY(mu_);
  bool endTaken_ GUARDED_BY(mu_) = false;
  bool rung_ GUARDED_BY(mu_) = false;
};

// One stream's state, on the frame of serveStream; its three tasks run on the I/O thread.
struct StreamState {
  StreamState(Live& l, std::string leftover, asio::any_io_executor ex, const StreamTimes& t)
      : live(l),
        ws(ChannelStream(*l.channel, ex, std::move(leftover))),
        outbox(std::make_shared<Outbox>(ex)),
        bell(ex),
        clock(ex),
        joined(ex),
        drained(ex),
        times(t) {}

  Live& live;
  WebSocket ws;
  std::shared_ptr<Outbox> outbox;
  asio::steady_timer bell;     // the writer waits here for the outbox
  asio::steady_timer clock;    // the first message's limit, then the pings
  asio::steady_timer joined;   // the reader waits here for the other two
  asio::steady_timer drained;  // the reader waits here while replies pile up
  const StreamTimes& times;
  std::string authorization;  // the session's token, as the stream's actions carry it
  // Replies to the client's actions, in order; the reader stops reading while
  // kRepliesWaiting of them wait, so a client that sends and never reads holds a few.
  std::deque<std::string> replies;
  bool opened = false;   // the first message was accepted
  bool resync = false;   // the client asked for the whole snapshot again
  bool acting = false;   // an action of the client is under way
  bool greeted = false;  // the first message came (and may be under check)
  bool done = false;     // the reader has ended: the other two end too
  bool pinging = false;
  bool writing = true;   // until the writer has ended, its close handshake included
  bool refused = false;  // the first message was refused: the reader stopped reading
  int running = 0;       // tasks besides the reader
  std::exception_ptr fault;
  Clock::time_point heard = Clock::now();  // the last pong, or the start
};

void wake(asio::steady_timer& t) { t.cancel(); }

awaitable<void> waitOn(asio::steady_timer& t) {
  t.expires_at(Clock::time_point::max());
  co_await t.async_wait(kTuple);
}

// Writes what the outbox holds, newest only, until the stream ends; then the replies to
// actions, which never overtake a snapshot that was waiting before them. A client that
// asked for deltas gets each snapshot as the change from the one written before it, so
// that one skipped (a slow reader's) is folded into the next: never a queue. The close
// frame is sent here too, so that it never overtakes a snapshot being written.
awaitable<void> writer(StreamState& s) {
  s.outbox->bell = &s.bell;
  api::DeltaWriter deltas;  // from the last snapshot written, when the client asked
  std::string message;      // what is written for it
  uint64_t seq = 0;
  for (;;) {
    // The replies go out before the close, that of an action that ended the stream (a
    // "logout") too.
    if (s.outbox->ending() && !s.done && s.replies.empty() && s.acting) {
      co_await waitOn(s.bell);
      continue;
    }
    if (auto ending = s.replies.empty() ? s.outbox->takeEnding() : std::nullopt) {
      websocket::close_reason why(static_cast<websocket::close_code>(ending->code), ending->reason);
      co_await s.ws.async_close(why, kTuple);
      break;
    }
    if (s.done) break;
    std::optional<std::string> snapshot = s.outbox->takeSnapshot();
    const bool delta = s.outbox->deltas;
    if (std::exchange(s.resync, false) && delta && !deltas.empty()) {
      if (!snapshot) snapshot = deltas.base();
      deltas.reset();
    }
    if (snapshot) {
      const std::string* out = &*snapshot;
      if (delta) {
        if (deltas.write(std::move(*snapshot), seq + 1, message) == api::DeltaOutcome::Same) continue;
        ++seq;
        out = &message;
      }
      s.ws.text(true);
      auto [ec, n] = co_await s.ws.async_write(asio::buffer(*out), kTuple);
      if (ec) break;
      continue;
    }
    if (!s.replies.empty()) {
      std::string reply = std::move(s.replies.front());
      s.replies.pop_front();
      wake(s.drained);
      s.ws.text(true);
      auto [ec, n] = co_await s.ws.async_write(asio::buffer(reply), kTuple);
      if (ec) break;
      continue;
    }
    co_await waitOn(s.bell);
  }
  s.outbox->bell = nullptr;
  s.writing = false;
  wake(s.drained);
  wake(s.joined);
}

// The first message's limit, then a ping every period and the end of a stream that
// has not answered any for the silence limit. A stuck ping (a client that does not
// read) never holds up the watch: the channel is closed under it.
awaitable<void> watch(StreamState& s) {
  if (s.times.firstMessage.count() > 0) {
    s.clock.expires_after(s.times.firstMessage);
    auto [ec] = co_await s.clock.async_wait(kTuple);
    if (!ec && !s.greeted && !s.done) s.outbox->end(api::StreamEnd::Policy, "Sessão expirada");
  }
  if (s.times.ping.count() <= 0) co_return;
  while (!s.done) {
    s.clock.expires_after(s.times.ping);
    co_await s.clock.async_wait(kTuple);
    if (s.done) break;
    if (Clock::now() - s.heard >= s.times.silence) {
      s.live.channel->close();
      break;
    }
    if (!s.pinging && !s.outbox->ending()) {
      s.pinging = true;
      ++s.running;
      asio::co_spawn(
          s.ws.get_executor(),
          [&s]() -> awaitable<void> {
            co_await s.ws.async_ping({}, kTuple);
            s.pinging = false;
          },
          [&s](std::exception_ptr) {
            if (--s.running == 0) wake(s.joined);
          });
    }
  }
}

awaitable<std::string> openOnWorkers(api::Server& server, std::string message, std::shared_ptr<Outbox> outbox,
                                     std::string* authorization) {
  co_return api::openStream(server, message, std::move(outbox), authorization);
}

awaitable<void> passOnWorkers(api::Server& server) {
  api::passLock(server);
  co_return;
}

awaitable<std::string> actOnWorkers(api::Server& server, const std::string& authorization, std::string message) {
  co_return api::streamAction(server, authorization, message);
}

// The replies that may wait for the writer before the reader stops reading.
constexpr size_t kRepliesWaiting = 8;

// Reads the client's messages until the stream ends: the first one opens the stream,
// later ones are actions, probes or the wish for a whole snapshot, one at a time, each
// answered in turn. Beast answers pings and the close handshake, and closes with 1009 a
// message over the limit.
awaitable<void> reader(StreamState& s, api::Server& server, asio::any_io_executor workers) {
  beast::flat_buffer in;
  for (;;) {
    auto [ec, n] = co_await s.ws.async_read(in, kTuple);
    if (ec) co_return;
    std::string message = beast::buffers_to_string(in.data());
    in.consume(in.size());
    if (s.outbox->ending()) continue;
    if (!s.greeted) {
      s.greeted = true;
      std::string refused = co_await asio::co_spawn(
          workers, openOnWorkers(server, std::move(message), s.outbox, &s.authorization), asio::use_awaitable);
      if (!refused.empty()) {
        // The close handshake reads what the client still sends: nothing more here.
        s.outbox->end(api::StreamEnd::Policy, refused);
        s.refused = true;
        co_return;
      }
      s.opened = true;
      s.ws.read_message_max(api::kStreamActionLimit);
      continue;
    }
    if (!s.opened) continue;
    if (api::asksResync(message)) {
      s.resync = true;
      wake(s.bell);
      continue;
    }
    if (api::asksProbe(message)) {
      s.acting = true;
      if (!api::passLockAtOnce(server)) co_await asio::co_spawn(workers, passOnWorkers(server), asio::use_awaitable);
      s.acting = false;
      s.replies.emplace_back(api::kProbeAnswer);
      wake(s.bell);
      continue;
    }
    std::string reply;
    s.acting = true;
    if (!api::streamActionAtOnce(server, s.authorization, message, reply))
      reply = co_await asio::co_spawn(workers, actOnWorkers(server, s.authorization, std::move(message)),
                                      asio::use_awaitable);
    s.acting = false;
    s.replies.push_back(std::move(reply));
    wake(s.bell);
    while (s.replies.size() >= kRepliesWaiting && s.writing && !s.done) co_await waitOn(s.drained);
  }
}

// permessage-deflate, when the client offers it, with the context kept from message to
// message: a delta repeats the keys and names of the one before, which then cost a few
// bits each. The windows are small, since the messages are (bench/README.md has the
// figures): what each stream holds for it is about 2^(window + 2) + 2^(memLevel + 9)
// bytes for the server's side, and 2^window plus a few KB for the client's.
websocket::permessage_deflate deflate() {
  websocket::permessage_deflate pmd;
  pmd.server_enable = true;
  pmd.server_max_window_bits = kDeflateWindow;
  pmd.client_max_window_bits = kDeflateWindow;
  pmd.memLevel = kDeflateMemory;
  pmd.compLevel = kDeflateLevel;
  pmd.msg_size_threshold = 0;
  return pmd;
}

void spawn(StreamState& s, awaitable<void> task) {
  ++s.running;
  asio::co_spawn(s.ws.get_executor(), std::move(task), [&s](std::exception_ptr e) {
    if (e && !s.fault) s.fault = e;
    if (--s.running == 0) wake(s.joined);
  });
}

}  // namespace

bool acceptStream(const PublicSite& site, const Incoming& in, Reply& refusal) {
  // The library's own reading of the two fields, so that what passes here passes its accept.
  auto lists = [&](http::field f, std::string_view token) {
    return in.headers->count(f) > 0 && http::token_list(in.header(f)).exists(token);
  };
  if (in.method != "GET" || !lists(http::field::connection, "upgrade") || !lists(http::field::upgrade, "websocket")) {
    plainText(refusal, http::status::upgrade_required, "426 Upgrade Required");
    refusal.set(http::field::upgrade, "websocket");
    refusal.set(http::field::connection, "Upgrade");
    return false;
  }
  // The page's own origin (behind TLS or not), or the one other origin allowed.
  const std::string_view origin = in.header(http::field::origin);
  const std::string_view host = in.header(http::field::host);
  auto own = [&](std::string_view scheme) {
    return !host.empty() && origin.size() == scheme.size() + host.size() &&
           beast::iequals(origin.substr(0, scheme.size()), scheme) &&
           beast::iequals(origin.substr(scheme.size()), host);
  };
  if (in.headers->count(http::field::origin) > 0 && !own("http://") && !own("https://") &&
      (site.origin.empty() || origin != site.origin)) {
    plainText(refusal, http::status::forbidden, "403 Forbidden");
    return false;
  }
  // Whatever else the library's accept would refuse, refused here with a reply of our
  // own: its reply echoes the request's version and names the library. A key is 16 bytes
  // in base64.
  if (in.version != 11 || in.headers->count(http::field::host) == 0 ||
      in.header(http::field::sec_websocket_key).size() != 24) {
    plainText(refusal, http::status::bad_request, "400 Bad Request");
    return false;
  }
  if (in.header(http::field::sec_websocket_version) != "13") {
    plainText(refusal, http::status::upgrade_required, "426 Upgrade Required");
    refusal.set(http::field::sec_websocket_version, "13");
    return false;
  }
  return true;
}

awaitable<void> serveStream(Live& live, http::request<http::string_body> upgrade, std::string leftover,
                            api::Server& server, asio::any_io_executor workers, const Connections& connections,
                            const StreamTimes& times) {
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  live.channel->deadline(Channel::kNever);  // the stream keeps its own clocks
  StreamState s(live, std::move(leftover), ex, times);
  s.ws.read_message_max(api::kStreamMessageLimit);
  s.ws.auto_fragment(false);
  websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::server);
  limits.handshake_timeout =
      times.closing.count() > 0 ? Clock::duration(times.closing) : websocket::stream_base::none();
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  s.ws.set_option(limits);
  s.ws.set_option(deflate());
  // The reply is dated like every other and carries no name of the library: left without
  // a Server field, the library adds its own, with its version.
  s.ws.set_option(websocket::stream_base::decorator([](websocket::response_type& r) {
    r.set(http::field::server, "vorandel");
    r.set(http::field::date, dateNow());
  }));
  s.ws.control_callback([&s](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::pong) s.heard = Clock::now();
  });

  // Routing let through only what the accept takes (acceptStream), so the library never
  // answers with a reply of its own.
  auto [ec] = co_await s.ws.async_accept(upgrade, kTuple);
  if (ec) co_return;
  // A stop closes the stream properly, and never waits for it as for a request.
  std::weak_ptr<Outbox> weak = s.outbox;
  live.onStop = [weak] {
    if (auto outbox = weak.lock()) outbox->end(api::StreamEnd::GoingAway, "");
  };
  if (connections.stopping()) s.outbox->end(api::StreamEnd::GoingAway, "");

  spawn(s, writer(s));
  spawn(s, watch(s));
  std::exception_ptr fault;
  try {
    co_await reader(s, server, workers);
  } catch (...) {
    fault = std::current_exception();
  }
  // A stream the reader refused ends once its close handshake is over.
  if (!fault && s.refused)
    while (s.writing) co_await waitOn(s.joined);
  // The reader's end is the stream's: the server forgets it, the other two stop.
  s.done = true;
  s.outbox->closed = true;
  live.onStop = nullptr;
  s.live.channel->close();
  wake(s.bell);
  wake(s.clock);
  wake(s.drained);
  while (s.running > 0) co_await waitOn(s.joined);
  if (!fault) fault = s.fault;
  if (fault) std::rethrow_exception(fault);
}

}  // namespace vrd::net
