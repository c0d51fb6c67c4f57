/*
 * Runs serveConnection over a channel that reads from a string and appends its writes to another.
 * Both entry points build their endpoint as the socket listeners do, then share replay, which
 * drives the coroutine to its end before returning the output.
 */
#include "net/replay.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <cstring>

#include "net/connection.hpp"

namespace vrd::net {

namespace asio = boost::asio;

namespace {

// Holds a view and a reference, so the input and output must outlive it. Input larger than the
// reader's buffer is handed out over several reads, then eof.
class MemoryChannel final : public Channel {
 public:
  MemoryChannel(std::string_view input, std::string& output) : input_(input), output_(output) {}

  asio::awaitable<IoResult> readSome(asio::mutable_buffer into) override {
    if (input_.empty()) co_return IoResult{asio::error::eof, 0};
    size_t n = std::min(into.size(), input_.size());
    std::memcpy(into.data(), input_.data(), n);
    input_.remove_prefix(n);
    co_return IoResult{boost::beast::error_code{}, n};
  }
  asio::awaitable<IoResult> write(const std::vector<asio::const_buffer>& bytes) override {
    size_t n = 0;
    for (const asio::const_buffer& b : bytes) {
      output_.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    co_return IoResult{boost::beast::error_code{}, n};
  }
  void deadline(Clock::time_point) override {}
  void shutdownSend() override {}
  // Drops the unread input, so a later read reports eof.
  void close() override { input_ = {}; }
  std::string peer() const override { return "memory"; }

 private:
  std::string_view input_;
  std::string& output_;
};

// The io_context's executor also takes the place of the worker pool, so handlers run inside
// io.run() on the calling thread. That call returns once no work is left.
std::string replay(api::Server& server, const Endpoint& endpoint, std::string_view input) {
  std::string output;
  asio::io_context io;
  Connections connections;  // never stopped: the input's end ends the connection
  asio::co_spawn(
      io,
      serveConnection(std::make_unique<MemoryChannel>(input, output), endpoint, server, io.get_executor(), connections),
      asio::detached);
  io.run();
  return output;
}

}  // namespace

std::string replayPublic(api::Server& server, const PublicSite& site, std::string_view input) {
  Endpoint endpoint = publicEndpoint(site, kPublicLimits);
  // Set before the endpoint is handed on, where listenPublic would put its caller's stream times.
  endpoint.stream = kUntimed;
  return replay(server, endpoint, input);
}

std::string replayAdmin(api::Server& server, const AdminSite& site, std::string_view input) {
  return replay(server, adminEndpoint(site, kAdminLimits), input);
}

}  // namespace vrd::net
