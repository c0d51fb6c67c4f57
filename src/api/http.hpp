// Requests and replies as the handlers see them, free of any socket or HTTP library:
// the network layer fills a Request and sends the Response back.
#pragma once
#include <cstdint>
#include <string>

namespace vrd::api {

struct Request {
  std::string method;         // as sent, e.g. "POST"
  std::string path;           // the request path, without the query
  std::string authorization;  // first Authorization header; empty when missing
  std::string adminKey;       // first X-Admin-Key header; empty when missing
  std::string body;
  bool bodyTooLarge = false;  // the body went past the 65536-byte limit
  std::string peer;           // the connection's peer address
  std::string forwardedFor;   // the last X-Forwarded-For header; empty when missing
  std::string ifMatch;        // the If-Match header; empty when missing
  std::string query;          // the raw query, without the "?"
};

struct Response {
  int status = 200;
  std::string contentType;
  std::string body;
  bool close = false;      // close the connection after this reply
  int64_t retryAfter = 0;  // seconds for a Retry-After header; 0 for none
  std::string etag;        // an ETag header, quotes included; empty for none
  // How long the connection reads nothing more once the reply is out: a client turned
  // away for asking too often that asks again at once waits here, costing nobody else.
  int64_t holdMs = 0;
};

inline constexpr size_t kBodyLimit = 65536;

}  // namespace vrd::api
