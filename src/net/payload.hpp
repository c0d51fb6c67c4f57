// A reply body made of text and slices of one open file. Static files and their byte
// ranges go out straight from the file, a chunk at a time, without being loaded whole.
#pragma once
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vrd::net {

// Owns a file descriptor.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct Payload {
  // Sent in order: the text, then length bytes of the file from offset.
  struct Part {
    std::string text;
    uint64_t offset = 0;
    uint64_t length = 0;
  };
  std::shared_ptr<const OpenFile> file;
  std::vector<Part> parts;

  void append(std::string text) { parts.push_back({std::move(text), 0, 0}); }
  void appendFile(uint64_t offset, uint64_t length) { parts.push_back({{}, offset, length}); }
  uint64_t size() const {
    uint64_t n = 0;
    for (const Part& p : parts) n += p.text.size() + p.length;
    return n;
  }
  void clear() {
    parts.clear();
    file.reset();
  }
  // The whole body as text (tests and small replies).
  std::string read() const;
};

struct PayloadBody {
  using value_type = Payload;

  static std::uint64_t size(const value_type& v) { return v.size(); }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    size_t part_ = 0;
    bool textSent_ = false;
    uint64_t fileSent_ = 0;
    std::unique_ptr<char[]> buf_;
    size_t bufSize_ = 0;
  };
};

}  // namespace vrd::net
