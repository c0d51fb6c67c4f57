#include "api/admin_limits.hpp"

#include <string>
#include <string_view>

#include "api/accounts.hpp"
#include "api/envelope.hpp"

namespace vrd::api {

namespace {

constexpr std::string_view kGetOnly = "GET obrigatório";

// Constants of the program: the same bytes for its whole life, written once.
const std::string& sheet() {
  static const std::string body = [] {
    Response rs;
    reply(rs, [](json::Writer& w) {
      w.beginObject()
          .field("body_limit", static_cast<int64_t>(kBodyLimit))
          .field("fusion_costs", static_cast<int64_t>(kFusionCostCount))
          .field("max_fusion_cost", kMaxFusionCost)
          .field("max_power", kMaxPower)
          .field("min_power", kMinPower)
          .field("online_limit", static_cast<int64_t>(kOnlineLimit))
          .endObject();
    });
    return rs.body;
  }();
  return body;
}

}  // namespace

Response adminLimits(Server& s, const Request& rq) {
  Response rs;
  // As for the admin endpoint: the key before anything else. No lock: nothing here is
  // the world's.
  if (withoutAdminKey(s, rq, rs)) return rs;
  if (rq.method != "GET") {
    fail(rs, 405, kGetOnly);
    return rs;
  }
  rs.contentType = "application/json";
  rs.body = sheet();
  return rs;
}

}  // namespace vrd::api
