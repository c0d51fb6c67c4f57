/*
 * Produces a Payload's bytes in part order, either piecewise for Beast through get or as one
 * string through read. Both use pread with explicit offsets, so the descriptor's own position is
 * neither used nor moved.
 */
#include "net/payload.hpp"

#include <algorithm>
#include <cerrno>

namespace vrd::net {

static constexpr size_t kChunk = 64 * 1024;

// Each call returns one buffer and resumes from part_, textSent_ and fileSent_. The flag is true
// even for the last piece; the end is told by none without an error. File bytes lie in buf_, which
// the next call may overwrite.
boost::optional<std::pair<boost::asio::const_buffer, bool>> PayloadBody::writer::get(boost::beast::error_code& ec) {
  ec = {};
  while (part_ < body_.parts.size()) {
    const Payload::Part& p = body_.parts[part_];
    if (!textSent_) {
      textSent_ = true;
      if (!p.text.empty()) return {{boost::asio::buffer(p.text), true}};
    }
    if (fileSent_ < p.length) {
      // A 150000-byte slice goes out as 65536, 65536 and 18928 bytes if no read comes back short.
      size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, p.length - fileSent_));
      // Sized to what is read, not to a whole chunk: most files are far smaller.
      if (bufSize_ < want) buf_ = std::make_unique_for_overwrite<char[]>(bufSize_ = want);
      ssize_t n = ::pread(body_.file->fd(), buf_.get(), want, static_cast<off_t>(p.offset + fileSent_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The file shrank or failed under us: the promised length cannot be kept.
        ec = n == 0 ? make_error_code(boost::system::errc::io_error)
                    : boost::beast::error_code(errno, boost::system::system_category());
        return boost::none;
      }
      fileSent_ += static_cast<uint64_t>(n);
      return {{boost::asio::buffer(buf_.get(), static_cast<size_t>(n)), true}};
    }
    ++part_;
    textSent_ = false;
    fileSent_ = 0;
  }
  return boost::none;
}

std::string Payload::read() const {
  std::string out;
  for (const Part& p : parts) {
    out += p.text;
    if (p.length == 0) continue;
    size_t at = out.size();
    out.resize(at + p.length);
    size_t got = 0;
    while (got < p.length) {
      ssize_t n = ::pread(file->fd(), out.data() + at + got, p.length - got, static_cast<off_t>(p.offset + got));
      if (n < 0 && errno == EINTR) continue;
      // Unlike get, a failed or early-ending read is not reported: the resize below trims this
      // part to the bytes obtained.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    out.resize(at + got);
  }
  return out;
}

}  // namespace vrd::net
