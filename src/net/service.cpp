#include "net/service.hpp"

#include <fcntl.h>
#include <sys/socket.h>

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

#include "base/log.hpp"
#include "net/connection.hpp"
#include "net/connections.hpp"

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
  std::string name;  // how a hand-over names it
  std::string address;
  // Accepted while serving was paused: served on resume, closed by a stop. Touched on the
  // I/O thread only.
  std::vector<tcp::socket> waiting;
};

// The value of an integer socket option; -1 when it cannot be read.
int socketOption(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, SOL_SOCKET, option, &value, &len) == 0 ? value : -1;
}

// A socket handed over by another process, if it is a TCP socket that listens.
std::string adoptAcceptor(int fd, const std::string& name, tcp::acceptor& acc) {
  const std::string prefix = "listen " + name + ": inherited socket " + std::to_string(fd) + ": ";
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (socketOption(fd, SO_TYPE) != SOCK_STREAM || socketOption(fd, SO_ACCEPTCONN) != 1 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
      (local.ss_family != AF_INET && local.ss_family != AF_INET6))
    return prefix + "not a listening TCP socket";
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  boost::system::error_code ec;
  acc.assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  return ec ? prefix + ec.message() : std::string();
}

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
      // Cancelled by a pause or a stop; resume() starts a new loop.
      if (stopping || ec == asio::error::operation_aborted) co_return;
      if (ec) {
        if (!temporary(ec)) fatal("accept tcp " + l.address + ": " + ec.message());
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
        logLine("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(backoff.count()) + "ms");
        asio::steady_timer pause(io, backoff);
        co_await pause.async_wait(asio::use_awaitable);
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      // Accepted just as the pause came: it waits with the ones still queued.
      if (paused) {
        l.waiting.push_back(std::move(socket));
        co_return;
      }
      serve(l, std::move(socket));
    }
  }

  void serve(Listener& l, tcp::socket socket) {
    auto ex = socket.get_executor();
    asio::co_spawn(
        ex, serveConnection(tcpChannel(std::move(socket)), l.endpoint, server, workers.get_executor(), connections),
        asio::detached);
  }

  void startAccepting(Listener& l) {
    asio::co_spawn(l.acceptor.get_executor(), acceptLoop(l), [this](std::exception_ptr e) {
      if (!e || stopping) return;
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        fatal(std::string("http: ") + x.what());
      }
    });
  }

  // Runs f(listener) for every listener on the I/O thread, between two of its handlers,
  // and returns once all are done.
  void onEachListener(const std::function<void(Listener&)>& f) {
    std::latch done(static_cast<std::ptrdiff_t>(listeners.size()));
    for (auto& l : listeners)
      asio::post(l->acceptor.get_executor(), [&f, &l = *l, &done] {
        f(l);
        done.count_down();
      });
    done.wait();
  }

  Status listen(const std::string& address, const std::string& name, Endpoint endpoint, unsigned short& port) {
    auto l = std::make_unique<Listener>(io);
    auto handed = inherited.find(name);
    if (std::string error = handed != inherited.end() ? adoptAcceptor(handed->second, name, l->acceptor)
                                                      : openAcceptor(io, address, l->acceptor);
        !error.empty())
      return Status::error(error);
    l->endpoint = std::move(endpoint);
    l->name = name;
    l->address = address;
    port = l->acceptor.local_endpoint().port();
    startAccepting(*listeners.emplace_back(std::move(l)));
    return {};
  }

  void stop(milliseconds grace) {
    server.health.accepting(false);
    stopping = true;
    // Every listener is closed before the first connection is, so that nobody whose
    // connection was closed can open a new one.
    onEachListener([](Listener& l) {
      boost::system::error_code ec;
      l.acceptor.close(ec);
      l.waiting.clear();
    });
    endConnections(std::chrono::steady_clock::now() + grace);
  }

  void pause(milliseconds grace) {
    paused = true;
    onEachListener([](Listener& l) {
      boost::system::error_code ec;
      l.acceptor.cancel(ec);
    });
    endConnections(std::chrono::steady_clock::now() + grace);
  }

  void resume() {
    paused = false;
    connections.resume();
    onEachListener([this](Listener& l) {
      for (tcp::socket& socket : l.waiting) serve(l, std::move(socket));
      l.waiting.clear();
      startAccepting(l);
    });
  }

  // Closes the connections between requests at once and the others after their reply;
  // whatever is still open at the deadline is closed as it stands.
  void endConnections(std::chrono::steady_clock::time_point deadline) {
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
  std::map<std::string, int> inherited;
  Connections connections;
  std::atomic<bool> stopping{false}, paused{false};
  std::atomic<unsigned short> adminPort{0}, publicPort{0}, metricsPort{0};
  std::thread thread;  // last: it starts serving once everything above is built
};

Service::Service(api::Server& server) : impl_(std::make_unique<Impl>(server)) {}
Service::~Service() = default;

Status Service::listenAdmin(const std::string& address, AdminSite site, const Limits& limits) {
  unsigned short port = 0;
  Status st = impl_->listen(address, "admin", adminEndpoint(std::move(site), limits), port);
  impl_->adminPort = port;
  return st;
}

Status Service::listenPublic(const std::string& address, PublicSite site, const Limits& limits,
                             const StreamTimes& stream) {
  unsigned short port = 0;
  Endpoint endpoint = publicEndpoint(std::move(site), limits);
  endpoint.stream = stream;
  Status st = impl_->listen(address, "public", std::move(endpoint), port);
  impl_->publicPort = port;
  return st;
}

Status Service::listenMetrics(const std::string& address) {
  unsigned short port = 0;
  Status st = impl_->listen(address, "metrics", metricsEndpoint(impl_->server.metrics, impl_->server.health), port);
  impl_->metricsPort = port;
  return st;
}

unsigned short Service::adminPort() const { return impl_->adminPort; }
unsigned short Service::publicPort() const { return impl_->publicPort; }
unsigned short Service::metricsPort() const { return impl_->metricsPort; }

void Service::inherit(std::map<std::string, int> sockets) { impl_->inherited = std::move(sockets); }

void Service::stop(milliseconds grace) { impl_->stop(grace); }
void Service::pause(milliseconds grace) { impl_->pause(grace); }
void Service::resume() { impl_->resume(); }

std::vector<std::pair<std::string, int>> Service::sockets() const {
  std::vector<std::pair<std::string, int>> out;
  for (const auto& l : impl_->listeners) out.emplace_back(l->name, l->acceptor.native_handle());
  return out;
}

}  // namespace vrd::net
