// A minimal blocking HTTP/1.1 client over a loopback socket, with timeouts on every read,
// so tests can look at what a listener sends byte for byte, or that it sends nothing.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vrd::test {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using Response = http::response<http::string_body>;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

// A request as bytes: Host is added, and Content-Length when there is a body.
inline std::string request(std::string_view method, std::string_view target, const Headers& headers = {},
                           const std::string& body = {}) {
  std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n";
  for (const auto& [k, v] : headers) r += k + ": " + v + "\r\n";
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

class Conn {
 public:
  explicit Conn(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Conn() { ::close(fd_); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool connected() const { return connected_; }

  // False when the peer is gone.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One response; nothing when the connection closed or timed out first. A response to
  // HEAD has no body whatever its Content-Length says.
  std::optional<Response> read(bool head = false, std::chrono::milliseconds timeout = 3s) {
    http::response_parser<http::string_body> p;
    p.eager(true);
    p.body_limit(boost::none);
    if (head) p.skip(true);
    auto deadline = Clock::now() + timeout;
    for (;;) {
      while (!buf_.empty() && !p.is_done()) {
        boost::beast::error_code ec;
        size_t n = p.put(boost::asio::buffer(buf_), ec);
        buf_.erase(0, n);
        if (ec == http::error::need_more) break;
        if (ec) return std::nullopt;
        if (n == 0) break;
      }
      if (p.is_done()) return p.release();
      int got = receive(deadline);
      if (got == 0) {
        if (!p.got_some()) return std::nullopt;  // closed before a byte of reply
        boost::beast::error_code ec;
        p.put_eof(ec);
        if (!ec && p.is_done()) return p.release();
        return std::nullopt;
      }
      if (got < 0) return std::nullopt;
    }
  }

  // True when the peer closes within the timeout; the bytes it sent first go to sent.
  bool closes(std::chrono::milliseconds timeout, std::string* sent = nullptr) {
    auto deadline = Clock::now() + timeout;
    int got;
    while ((got = receive(deadline)) > 0) {
    }
    if (sent) *sent = buf_;
    return got == 0;
  }

 private:
  // Bytes read into buf_; 0 at the end of the stream, -1 on timeout or error.
  int receive(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return -1;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) return errno == ECONNRESET ? 0 : -1;
    buf_.append(chunk, static_cast<size_t>(n));
    return static_cast<int>(n);
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// One request on a fresh connection.
inline std::optional<Response> fetch(unsigned short port, std::string_view method, std::string_view target,
                                     const Headers& headers = {}, const std::string& body = {}) {
  Conn c(port);
  if (!c.connected() || !c.send(request(method, target, headers, body))) return std::nullopt;
  return c.read(method == "HEAD");
}

}  // namespace vrd::test
