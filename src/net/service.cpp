#include "net/service.hpp"

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <latch>
#include <list>
#include <thread>
#include <vector>

#include "net/connection.hpp"
#include "net/connections.hpp"
#include "net/log.hpp"

namespace vrd::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The JSON endpoints' full handlers run here. A saved change waits in its worker for
// the group commit, so there are enough workers for every online player (at most 20)
// to wait at once, plus room for logins, the panel and polls.
constexpr int kWorkers = 32;

struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
  Endpoint endpoint;
  std::string address;
};

// "host:port", "[v6]:port" or ":port" (every interface).
std::string openAcceptor(asio::io_context& io, const std::string& address, tcp::acceptor& acc) {
  const std::string prefix = "listen tcp " + address + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return prefix + "missing port in address";
  std::string host = address.substr(0, colon), port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The resolver would quietly wrap a port number past the range.
  if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos &&
      (port.size() > 5 || std::stoi(port) > 65535))
    return prefix + "invalid port";

  boost::system::error_code ec;
  std::vector<tcp::endpoint> candidates;
  if (host.empty()) {
    // Every interface: both families where the system allows it, else IPv4 alone.
    tcp::resolver resolver(io);
    auto found = resolver.resolve(tcp::v4(), "0.0.0.0", port, tcp::resolver::passive, ec);
    if (ec || found.empty()) return prefix + (ec ? ec.message() : "invalid port");
    unsigned short p = found.begin()->endpoint().port();
    candidates = {tcp::endpoint(tcp::v6(), p), tcp::endpoint(tcp::v4(), p)};
  } else {
    tcp::resolver resolver(io);
    auto found = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return prefix + ec.message();
    for (const auto& e : found) candidates.push_back(e.endpoint());
    if (candidates.empty()) return prefix + "no address";
  }

  std::string error;
  for (const tcp::endpoint& ep : candidates) {
    acc.close(ec);
    acc.open(ep.protocol(), ec);
    if (ec) {
      error = prefix + "socket: " + ec.message();
      continue;
    }
    if (host.empty() && ep.protocol() == tcp::v6()) acc.set_option(asio::ip::v6_only(false), ec);
    acc.set_option(tcp::acceptor::reuse_address(true), ec);
    acc.bind(ep, ec);
    if (ec) {
      error = prefix + "bind: " + ec.message();
      // An address in use stays in use for the other family too.
      if (ec == asio::error::address_in_use) break;
      continue;
    }
    acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      error = prefix + "listen: " + ec.message();
      continue;
    }
    return {};
  }
  acc.close(ec);
  return error;
}

// Running out of descriptors or memory passes; anything else means the listener is gone.
bool temporary(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec.value() == ENFILE;
}

}  // namespace

struct Service::Impl {
  explicit Impl(api::Server& s) : server(s), work(io.get_executor()), thread([this] { run(); }) {}

  ~Impl() {
    stopping = true;
    io.stop();
    thread.join();
    workers.join();
  }

  void run() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        fatal(std::string("http: ") + e.what());
      }
    }
  }

  asio::awaitable<void> acceptLoop(Listener& l) {
    std::chrono::milliseconds backoff{0};
    for (;;) {
      auto [ec, socket] = co_await l.acceptor.async_accept(io, asio::as_tuple(asio::use_awaitable));
      if (stopping) co_return;
      if (ec) {
        if (!temporary(ec)) fatal("accept tcp " + l.address + ": " + ec.message());
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
        logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) + "ms");
        asio::steady_timer pause(io, backoff);
        co_await pause.async_wait(asio::use_awaitable);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      auto ex = socket.get_executor();
      asio::co_spawn(
          ex, serveConnection(tcpChannel(std::move(socket)), l.endpoint, server, workers.get_executor(), connections),
          asio::detached);
    }
  }

  Status listen(const std::string& address, Endpoint endpoint, unsigned short& port) {
    auto l = std::make_unique<Listener>(io);
    if (std::string error = openAcceptor(io, address, l->acceptor); !error.empty()) return Status::error(error);
    l->endpoint = std::move(endpoint);
    l->address = address;
    port = l->acceptor.local_endpoint().port();
    Listener& ref = *listeners.emplace_back(std::move(l));
    asio::co_spawn(ref.acceptor.get_executor(), acceptLoop(ref), [this](std::exception_ptr e) {
      if (!e || stopping) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        fatal(std::string("http: ") + x.what());
      }
    });
    return {};
  }

  void stop(milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    server.health.accepting(false);
    stopping = true;
    // Every listener is closed before the first connection is, so that nobody whose
    // connection was closed can open a new one. The I/O thread closes them, between two
    // of its handlers.
    std::latch closed(static_cast<std::ptrdiff_t>(listeners.size()));
    for (auto& l : listeners)
      asio::post(l->acceptor.get_executor(), [&acceptor = l->acceptor, &closed] {
        boost::system::error_code ec;
        acceptor.close(ec);
        closed.count_down();
      });
    closed.wait();
    connections.stop();
    if (connections.waitEmpty(deadline)) return;
    connections.closeAll();
    // A handler still running keeps its connection until it returns; the world is safe
    // with it, so the stop goes on after a moment.
    connections.waitEmpty(std::chrono::steady_clock::now() + std::chrono::seconds(1));
  }

  api::Server& server;
  // Only the I/O thread runs it: the hint lets Asio skip the hand-offs between threads.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::thread_pool workers{kWorkers};
  std::list<std::unique_ptr<Listener>> listeners;
  Connections connections;
  std::atomic<bool> stopping{false};
  std::atomic<unsigned short> adminPort{0}, publicPort{0}, metricsPort{0};
  std::thread thread;  // last: it starts serving once everything above is built
};

Service::Service(api::Server& server) : impl_(std::make_unique<Impl>(server)) {}
Service::~Service() = default;

Status Service::listenAdmin(const std::string& address, AdminSite site, const Limits& limits) {
  unsigned short port = 0;
  Status st = impl_->listen(address, adminEndpoint(std::move(site), limits), port);
  impl_->adminPort = port;
  return st;
}

Status Service::listenPublic(const std::string& address, PublicSite site, const Limits& limits,
                             const StreamTimes& stream) {
  unsigned short port = 0;
  Endpoint endpoint = publicEndpoint(std::move(site), limits);
  endpoint.stream = stream;
  Status st = impl_->listen(address, std::move(endpoint), port);
  impl_->publicPort = port;
  return st;
}

Status Service::listenMetrics(const std::string& address) {
  unsigned short port = 0;
  Status st = impl_->listen(address, metricsEndpoint(impl_->server.metrics, impl_->server.health), port);
  impl_->metricsPort = port;
  return st;
}

unsigned short Service::adminPort() const { return impl_->adminPort; }
unsigned short Service::publicPort() const { return impl_->publicPort; }
unsigned short Service::metricsPort() const { return impl_->metricsPort; }

void Service::stop(milliseconds grace) { impl_->stop(grace); }

}  // namespace vrd::net
