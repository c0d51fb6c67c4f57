// The byte stream under one connection: a TCP socket in service, bytes in memory when a
// connection is replayed (the fuzzer, tests). The HTTP parser and serializer run in the
// connection's own task on top of it and never inside a completion handler, so that
// whatever they throw reaches the connection's one catch instead of the I/O loop.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vrd::net {

using IoResult = std::tuple<boost::beast::error_code, size_t>;

class Channel {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::time_point kNever = Clock::time_point::max();

  virtual ~Channel() = default;
  // Some bytes, or an error: the end of the stream, or the deadline passed.
  virtual boost::asio::awaitable<IoResult> readSome(boost::asio::mutable_buffer into) = 0;
  // Every byte, or an error.
  virtual boost::asio::awaitable<IoResult> write(const std::vector<boost::asio::const_buffer>& bytes) = 0;
  // Reads and writes still under way at that moment fail; kNever for no limit.
  virtual void deadline(Clock::time_point at) = 0;
  virtual void shutdownSend() = 0;
  virtual void close() = 0;
  // The client's address, for the log.
  virtual std::string peer() const = 0;
};

std::unique_ptr<Channel> tcpChannel(boost::asio::ip::tcp::socket socket);

}  // namespace vrd::net
