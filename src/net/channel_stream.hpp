// A Channel seen as an Asio stream, so that Beast's WebSocket runs over a socket and
// over the bytes in memory of a replayed connection alike. The bytes that came after
// the upgrade request, already read into the HTTP buffer, are read first.
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "net/channel.hpp"

namespace vrd::net {

class ChannelStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  ChannelStream(Channel& channel, executor_type executor, std::string leftover)
      : channel_(&channel), executor_(std::move(executor)), leftover_(std::move(leftover)) {}

  executor_type get_executor() const noexcept { return executor_; }
  Channel& channel() { return *channel_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, size_t)>(
        [this](auto handler, boost::asio::mutable_buffer into) {
          if (!leftover_.empty()) {
            const size_t n = std::min(into.size(), leftover_.size());
            std::memcpy(into.data(), leftover_.data(), n);
            leftover_.erase(0, n);
            boost::asio::post(executor_, [h = std::move(handler), n]() mutable { h({}, n); });
            return;
          }
          boost::asio::co_spawn(executor_, channel_->readSome(into), complete(std::move(handler)));
        },
        token, first(buffers));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::beast::error_code, size_t)>(
        [this](auto handler, std::vector<boost::asio::const_buffer> out) {
          boost::asio::co_spawn(executor_, writeAll(std::move(out)), complete(std::move(handler)));
        },
        token, gather(buffers));
  }

 private:
  template <class Buffers>
  static boost::asio::mutable_buffer first(const Buffers& buffers) {
    for (boost::asio::mutable_buffer b : boost::beast::buffers_range_ref(buffers))
      if (b.size() > 0) return b;
    return {};
  }
  template <class Buffers>
  static std::vector<boost::asio::const_buffer> gather(const Buffers& buffers) {
    std::vector<boost::asio::const_buffer> out;
    for (boost::asio::const_buffer b : boost::beast::buffers_range_ref(buffers)) out.push_back(b);
    return out;
  }
  boost::asio::awaitable<IoResult> writeAll(std::vector<boost::asio::const_buffer> out) {
    co_return co_await channel_->write(out);
  }
  // The channel's result to Beast's handler; a fault inside the channel is an error.
  template <class Handler>
  static auto complete(Handler handler) {
    return [h = std::move(handler)](std::exception_ptr e, IoResult r) mutable {
      if (e) return h(boost::asio::error::make_error_code(boost::asio::error::fault), size_t{0});
      h(std::get<0>(r), std::get<1>(r));
    };
  }

  Channel* channel_;
  executor_type executor_;
  std::string leftover_;
};

// What Beast calls to end the connection under a WebSocket: no drain, the peer has
// had its close frame.
inline void teardown(boost::beast::role_type, ChannelStream& s, boost::beast::error_code& ec) {
  s.channel().close();
  ec = {};
}

template <class Handler>
void async_teardown(boost::beast::role_type, ChannelStream& s, Handler&& handler) {
  s.channel().shutdownSend();
  s.channel().close();
  boost::asio::post(s.get_executor(),
                    [h = std::forward<Handler>(handler)]() mutable { h(boost::beast::error_code{}); });
}

// Beast's own time limits close the stream this way.
inline void beast_close_socket(ChannelStream& s) { s.channel().close(); }

}  // namespace vrd::net
