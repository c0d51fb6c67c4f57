// Handlers not built yet answer plainly instead of failing to link.
#include "api/envelope.hpp"
#include "api/server.hpp"

namespace vrd::api {

Response login(Server&, const Request&) {
  Response rs;
  fail(rs, 501, "Indisponível");
  return rs;
}
Response state(Server&, const Request&) {
  Response rs;
  fail(rs, 501, "Indisponível");
  return rs;
}
Response action(Server&, const Request&) {
  Response rs;
  fail(rs, 501, "Indisponível");
  return rs;
}
Response adminAPI(Server&, const Request&) {
  Response rs;
  rs.status = 404;
  rs.contentType = "text/plain; charset=utf-8";
  rs.body = "404 page not found\n";
  return rs;
}

}  // namespace vrd::api
