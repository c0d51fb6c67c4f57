/*
 * Carries a Channel over a TCP socket, held in a Beast tcp_stream for its timeouts. Failed reads
 * and writes come back as error codes in the result, not as exceptions.
 */
#include "net/channel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace vrd::net {

namespace {

namespace asio = boost::asio;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

class TcpChannel final : public Channel {
 public:
  explicit TcpChannel(asio::ip::tcp::socket socket) : stream_(std::move(socket)) {}

  asio::awaitable<IoResult> readSome(asio::mutable_buffer into) override {
    co_return co_await stream_.async_read_some(into, kTuple);
  }
  // async_write repeats partial writes until all buffers are sent; the memory they point to must
  // live until then.
  asio::awaitable<IoResult> write(const std::vector<asio::const_buffer>& bytes) override {
    co_return co_await asio::async_write(stream_, bytes, kTuple);
  }
  // Holds for operations started after this call, until set again; once it passes, Beast closes
  // the socket.
  void deadline(Clock::time_point at) override {
    if (at == kNever)
      stream_.expires_never();
    else
      stream_.expires_at(at);
  }
  void shutdownSend() override {
    // Taken and ignored: the client may already have gone.
    boost::beast::error_code ec;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
  void close() override { stream_.close(); }
  std::string peer() const override {
    boost::beast::error_code ec;
    auto p = stream_.socket().remote_endpoint(ec);
    // A socket no longer connected has no remote endpoint.
    return ec ? "?" : p.address().to_string() + ":" + std::to_string(p.port());
  }

 private:
  boost::beast::tcp_stream stream_;
};

}  // namespace

std::unique_ptr<Channel> tcpChannel(asio::ip::tcp::socket socket) {
  return std::make_unique<TcpChannel>(std::move(socket));
}

}  // namespace vrd::net
