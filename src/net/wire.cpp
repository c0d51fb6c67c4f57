#include "net/wire.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <stdexcept>

namespace vrd::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::awaitable;
using beast::error_code;

namespace {

constexpr size_t kReadSize = 4096;
// Hexadecimal digits of the largest chunk size; a size line may hold these beside its
// extensions.
constexpr size_t kSizeDigits = 16;

// The fields as sent, "name: value" and a line end each.
size_t fieldBytes(const http::fields& fields) {
  size_t n = 0;
  for (const auto& f : fields) n += f.name_string().size() + f.value().size() + 4;
  return n;
}

template <class Body>
awaitable<error_code> writeMessage(Channel& channel, http::response<Body>& message) {
  http::serializer<false, Body> sr{message};
  std::vector<asio::const_buffer> out;
  while (!sr.is_done()) {
    error_code ec;
    out.clear();
    sr.next(ec, [&](error_code&, const auto& buffers) {
      for (asio::const_buffer b : beast::buffers_range_ref(buffers)) out.push_back(b);
    });
    if (ec) co_return ec;
    auto [wec, n] = co_await channel.write(out);
    if (wec) co_return wec;
    sr.consume(n);
  }
  co_return error_code{};
}

}  // namespace

RequestReader::RequestReader(Channel& channel, beast::flat_buffer& buffer, size_t headerLimit)
    : channel_(channel), buffer_(buffer), headerLimit_(headerLimit) {
  parser_.header_limit(static_cast<std::uint32_t>(headerLimit));
  parser_.body_limit(boost::none);  // set once the headers are in
}

// Hands the parser what is buffered, and reads more while it needs more and done()
// does not hold. bound(pending) judges what the parser holds back unparsed.
template <class Done, class Bound>
awaitable<error_code> RequestReader::pump(Done done, Bound bound) {
  for (;;) {
    if (done()) co_return error_code{};
    if (buffer_.size() > 0) {
      error_code ec;
      size_t used = 0;
      try {
        used = parser_.put(buffer_.data(), ec);
      } catch (const std::length_error&) {
        // Beast's field store cannot hold a name or value of 65534 bytes or more: a
        // header too large, whatever the limit let through.
        ec = http::error::header_limit;
      }
      buffer_.consume(used);
      consumed_ += used;
      if (!ec && used > 0) continue;
      if (ec && ec != http::error::need_more) co_return ec;
      const auto pending = buffer_.data();
      if (error_code over = bound(std::string_view(static_cast<const char*>(pending.data()), pending.size())))
        co_return over;
    }
    auto [ec, n] = co_await channel_.readSome(buffer_.prepare(kReadSize));
    buffer_.commit(n);
    if (ec == asio::error::eof) {
      if (!parser_.got_some()) co_return http::error::end_of_stream;
      error_code end;
      parser_.put_eof(end);
      co_return end ? end : done() ? error_code{} : error_code(http::error::partial_message);
    }
    if (ec) co_return ec;
  }
}

awaitable<error_code> RequestReader::header() {
  // The parser itself stops at the header limit.
  error_code ec =
      co_await pump([this] { return parser_.is_header_done(); }, [](std::string_view) { return error_code{}; });
  headerSize_ = consumed_;
  co_return ec;
}

awaitable<error_code> RequestReader::body(uint64_t limit) {
  uint64_t used = 0;  // content and extensions of the chunks announced so far
  auto count = [&](uint64_t size, std::string_view extensions, error_code& ec) {
    if (size > limit - used || extensions.size() > limit - used - size) {
      ec = http::error::body_limit;
      return;
    }
    used += size + extensions.size();
  };
  parser_.on_chunk_header(count);
  parser_.body_limit(limit);
  parser_.eager(true);
  const size_t trailerLimit = headerLimit_ > headerSize_ ? headerLimit_ - headerSize_ : 0;
  const size_t headerFields = fieldBytes(parser_.get());
  error_code ec =
      co_await pump([this] { return parser_.is_done(); },
                    [&](std::string_view pending) {
                      return parser_.chunked() ? chunkedOverflow(pending, limit - used, trailerLimit) : error_code{};
                    });
  // The bound above keeps memory in check while the trailer comes; a trailer that
  // arrived whole in one read is measured here. Its fields join the headers.
  if (!ec && parser_.chunked() && fieldBytes(parser_.get()) - headerFields > trailerLimit)
    ec = http::error::header_limit;
  co_return ec;
}

error_code chunkedOverflow(std::string_view pending, uint64_t extensionsLeft, size_t trailerLimit) {
  // The line end after a chunk's data is taken as the start of the next size line.
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const size_t eol = pending.find("\r\n");
  const size_t line = std::min(eol, pending.size());
  if (line > kSizeDigits && line - kSizeDigits > extensionsLeft) return http::error::body_limit;
  // The parser takes a whole size line at once unless it is the last chunk's, which it
  // keeps until the trailer after it is complete.
  if (eol != std::string_view::npos && pending.size() - eol - 2 > trailerLimit) return http::error::header_limit;
  return {};
}

awaitable<error_code> writeContinue(Channel& channel) {
  http::response<http::empty_body> go{http::status::continue_, 11};
  co_return co_await writeMessage(channel, go);
}

awaitable<error_code> writeReply(Channel& channel, Reply& reply) { co_return co_await writeMessage(channel, reply); }

}  // namespace vrd::net
