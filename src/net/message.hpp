// What the routes and the file server see of a request, and the reply they build.
#pragma once
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <string>
#include <string_view>

#include "net/paths.hpp"
#include "net/payload.hpp"

namespace vrd::net {

namespace http = boost::beast::http;

using Reply = http::response<PayloadBody>;

struct Incoming {
  std::string method;           // as sent
  Target target;                // decoded path and raw query
  const http::fields* headers;  // never null
  unsigned version = 11;        // the request's HTTP version: 10 or 11

  // The first value of a header; empty when missing.
  std::string_view header(http::field f) const { return (*headers)[f]; }
  std::string_view header(std::string_view name) const { return (*headers)[name]; }
  bool isGetOrHead() const { return method == "GET" || method == "HEAD"; }
};

// A plain-text reply: the text, a line feed, and nosniff so browsers take it as text.
void plainText(Reply& r, http::status status, std::string_view text);

inline constexpr std::string_view kNotFound = "404 page not found";
inline void notFound(Reply& r) { plainText(r, http::status::not_found, kNotFound); }

// A redirect to a location relative to the request; the query goes along.
void localRedirect(Reply& r, const Incoming& in, std::string location);

}  // namespace vrd::net
