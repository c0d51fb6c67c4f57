// What the handlers count: logins by result, password digests, saves by result.
#include "fixture.hpp"
#include "metrics/exposition.hpp"

namespace vrd::test {
namespace {

class Counted : public ApiTest {
 protected:
  double value(const std::string& series) { return sample(s().metrics.exposition(), series); }
};

TEST_F(Counted, LoginsByResultDigestsAndSaves) {
  s().db.Config.Public = true;
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {R"({"name":"ana","password":"password1"})", 200},  // registered
      {R"({"name":"ana","password":"password1"})", 200},  // ok
      {R"({"name":"ana","password":"wrong-one"})", 403},  // refused, after a digest
      {R"({"name":"a","password":"password1"})", 400},    // refused before any digest
      {R"({"name":"ana","password":"password1")", 400},   // refused: not JSON
  };
  for (const Case& c : cases) EXPECT_EQ(api::login(s(), post(c.body)).status, c.status) << c.body;
  disk.full = true;
  EXPECT_EQ(api::login(s(), post(R"({"name":"bia","password":"password1"})")).status, 500);

  EXPECT_EQ(value(R"(vorandel_logins_total{result="registered"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="ok"})"), 1);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="refused"})"), 3);
  EXPECT_EQ(value(R"(vorandel_logins_total{result="failed"})"), 1);
  EXPECT_EQ(value("vorandel_login_digest_duration_seconds_count"), 4);

  // The failed save held one change; the next save makes it durable.
  EXPECT_EQ(value(R"(vorandel_saves_total{result="ok"})"), 2);
  EXPECT_EQ(value(R"(vorandel_saves_total{result="error"})"), 1);
  disk.full = false;
  EXPECT_TRUE(s().saver->saveWorld().ok());
  EXPECT_EQ(value(R"(vorandel_saves_total{result="ok"})"), 3);
  EXPECT_EQ(value("vorandel_save_changes_sum"), 3);
  EXPECT_EQ(value("vorandel_save_duration_seconds_count"), 4);
  EXPECT_GE(value("vorandel_save_bytes_sum"), static_cast<double>(worldFile().size()));
}

}  // namespace
}  // namespace vrd::test
