// A WebSocket client for tests (Beast's), with a time limit on every wait, that tells
// how the server ended the stream.
#pragma once
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace vrd::test {

class WsClient {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  // Connects and upgrades; false when the server refused (status then holds its reply's
  // status, e.g. 403).
  bool open(unsigned short port, const std::string& origin = "", const std::string& path = "/api/stream") {
    boost::beast::error_code ec;
    ws_.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    if (deflate) {
      boost::beast::websocket::permessage_deflate pmd;
      pmd.client_enable = true;
      ws_.set_option(pmd);
    }
    ws_.set_option(boost::beast::websocket::stream_base::decorator([origin](auto& rq) {
      if (!origin.empty()) rq.set(boost::beast::http::field::origin, origin);
    }));
    boost::beast::websocket::response_type res;
    ws_.handshake(res, "127.0.0.1:" + std::to_string(port), path, ec);
    status = res.result_int();
    return !ec;
  }

  // Offers permessage-deflate when set before open.
  bool deflate = false;

  bool send(const std::string& text) {
    boost::beast::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(text), ec);
    return !ec;
  }
  bool sendToken(const std::string& token) { return send(R"({"token":")" + token + "\"}"); }

  // The next message; nothing when the wait ran out or the stream ended (ended() then
  // says how).
  std::optional<std::string> next(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    if (ended_) return std::nullopt;
    boost::beast::flat_buffer in;
    boost::beast::error_code ec;
    bool done = false;
    ws_.async_read(in, [&](boost::beast::error_code e, size_t) {
      ec = e;
      done = true;
    });
    io_.restart();
    io_.run_for(limit);
    if (!done) {
      // A read cut short leaves the client unusable; a test looks no further.
      ws_.next_layer().cancel();
      io_.restart();
      io_.run();
      ended_ = true;
      timedOut_ = true;
      return std::nullopt;
    }
    if (ec) {
      ended_ = true;
      return std::nullopt;
    }
    return boost::beast::buffers_to_string(in.data());
  }

  // Reads until the server ends the stream or the limit passes: the close code (0 when
  // the connection dropped without a close frame, -1 when it stayed open).
  int closeCode(std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return -1;
      next(left);
    }
    if (timedOut_) return -1;
    return ws_.reason().code;
  }
  std::string closeReason() const { return std::string(ws_.reason().reason.data(), ws_.reason().reason.size()); }

  int status = 0;

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<Socket> ws_{io_};
  bool ended_ = false;
  bool timedOut_ = false;
};

}  // namespace vrd::test
