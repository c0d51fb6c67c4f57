/*
 * Turns a request body into a record or a JSON error reply; decode checks method, then size, then
 * syntax, and touches rs only when it refuses.
 */
#include "api/envelope.hpp"

#include "world/json_forms.hpp"

namespace vrd::api {

bool decode(const Request& rq, Response& rs, Req& req) {
  if (rq.method != "POST") {
    fail(rs, 405, kPostRequired);
    return false;
  }
  if (rq.bodyTooLarge) {
    fail(rs, 400, kBadJSON);
    rs.close = true;
    return false;
  }
  if (!readRequest(rq.body, req).empty()) {
    fail(rs, 400, kBadJSON);
    return false;
  }
  return true;
}

void fail(Response& rs, int status, std::string_view text) {
  // reply sets only type and body.
  rs.status = status;
  reply(rs, [&](json::Writer& w) { w.beginObject().field("error", text).endObject(); });
}

}  // namespace vrd::api
