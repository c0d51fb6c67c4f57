// GET /api/admin/limits: the numbers the admin API checks a configuration against, the
// body limit and the online limit, as the server's own constants, behind the admin key.
#include "api/admin_limits.hpp"

#include "api/accounts.hpp"
#include "fixture.hpp"

namespace vrd::test {
namespace {

class LimitSheet : public ApiTest {
 protected:
  api::Response ask(const std::string& method, const std::string& key) {
    api::Request rq;
    rq.method = method;
    rq.adminKey = key;
    return api::adminLimits(s(), rq);
  }
};

TEST_F(LimitSheet, TheSheetHoldsTheServersOwnNumbers) {
  api::Response rs = ask("GET", s().admin);
  EXPECT_EQ(rs.status, 200);
  EXPECT_EQ(rs.contentType, "application/json");
  EXPECT_EQ(rs.body,
            "{\"body_limit\":65536,\"fusion_costs\":5,\"max_fusion_cost\":100000000,\"max_power\":10000,"
            "\"min_power\":1,\"online_limit\":20}\n");
  const boost::json::object sheet = body(rs);
  EXPECT_EQ(sheet.at("body_limit").as_int64(), static_cast<int64_t>(api::kBodyLimit));
  EXPECT_EQ(sheet.at("fusion_costs").as_int64(), static_cast<int64_t>(api::kFusionCostCount));
  EXPECT_EQ(sheet.at("max_fusion_cost").as_int64(), api::kMaxFusionCost);
  EXPECT_EQ(sheet.at("min_power").as_int64(), api::kMinPower);
  EXPECT_EQ(sheet.at("max_power").as_int64(), api::kMaxPower);
  EXPECT_EQ(sheet.at("online_limit").as_int64(), static_cast<int64_t>(api::kOnlineLimit));
  EXPECT_EQ(ask("GET", s().admin).body, rs.body);  // the same bytes every time
}

// As every admin endpoint: the key first, whatever the method; then GET only.
TEST_F(LimitSheet, TheKeyComesFirstThenTheMethod) {
  struct Case {
    const char* method;
    bool rightKey;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"GET", false, 403, "{\"error\":\"Chave inválida\"}\n"},
      {"POST", false, 403, "{\"error\":\"Chave inválida\"}\n"},
      {"POST", true, 405, "{\"error\":\"GET obrigatório\"}\n"},
      {"HEAD", true, 405, "{\"error\":\"GET obrigatório\"}\n"},
  };
  for (const Case& c : cases) {
    api::Response rs = ask(c.method, c.rightKey ? s().admin : s().admin + "x");
    EXPECT_EQ(rs.status, c.status) << c.method << c.rightKey;
    EXPECT_EQ(rs.body, c.body) << c.method << c.rightKey;
  }
  EXPECT_EQ(ask("GET", "").status, 403);
}

}  // namespace
}  // namespace vrd::test
