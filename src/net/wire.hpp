// HTTP/1.1 requests read and replies written over a Channel. Beast's parser and
// serializer are driven from the connection's task, and what the parser holds back
// while it waits for a whole line is bounded: the headers and a chunked body's trailer
// by the header limit, chunk-size lines and their extensions by the body limit.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <string_view>

#include "net/channel.hpp"
#include "net/message.hpp"

namespace vrd::net {

using RequestParser = http::request_parser<http::string_body>;

// One request, read in two steps. Errors: http::error::end_of_stream when the client
// closed before a byte of it, header_limit for headers or trailer past the limit
// (a field too long to store included), body_limit for a body past its limit, other
// parse errors, and the channel's own.
class RequestReader {
 public:
  RequestReader(Channel& channel, boost::beast::flat_buffer& buffer, size_t headerLimit);

  RequestParser& parser() { return parser_; }

  // The request line and headers.
  boost::asio::awaitable<boost::beast::error_code> header();
  // The rest: at most limit bytes of content and chunk extensions together. On
  // body_limit the rest of the body is left unread.
  boost::asio::awaitable<boost::beast::error_code> body(uint64_t limit);

 private:
  template <class Done, class Bound>
  boost::asio::awaitable<boost::beast::error_code> pump(Done done, Bound bound);

  Channel& channel_;
  boost::beast::flat_buffer& buffer_;
  RequestParser parser_;
  size_t headerLimit_;
  size_t consumed_ = 0;    // bytes the parser took
  size_t headerSize_ = 0;  // of them, the request line and headers
};

// What a chunked body's parser holds back (pending) is one chunk-size line, or after the
// last chunk that line and the trailer. The error when it has grown past what may still
// come: body_limit for a line longer than a size and the extensions allowed, or
// header_limit for a trailer past trailerLimit.
boost::beast::error_code chunkedOverflow(std::string_view pending, uint64_t extensionsLeft, size_t trailerLimit);

// The interim "100 Continue".
boost::asio::awaitable<boost::beast::error_code> writeContinue(Channel& channel);
boost::asio::awaitable<boost::beast::error_code> writeReply(Channel& channel, Reply& reply);

}  // namespace vrd::net
