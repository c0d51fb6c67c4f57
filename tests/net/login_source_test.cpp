// Over real sockets: the peer's address and X-Forwarded-For reach the login limits, and a
// turned-away login says when to come back in Retry-After.
#include <gtest/gtest.h>

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "http_client.hpp"
#include "net/service.hpp"
#include "temp_dir.hpp"

namespace vrd::net {
namespace {

namespace http = boost::beast::http;
using test::fetch;

class Proxied : public ::testing::Test {
 protected:
  // A server on loopback, believing X-Forwarded-For from the proxies given.
  void start(const char* proxies) {
    Status st = api::newServer(tmp / "world.json", "invite-code", "admin-key", "owner-code", server);
    ASSERT_TRUE(st.ok()) << st.message();
    ASSERT_TRUE(guard::TrustedProxies::parse(proxies, server->guard.proxies).ok());
    {
      MutexLock lock(server->mu);
      Player& ana = server->db.Players["ana"];
      ana.Name = "ana";
      ana.Salt = "salt";
      ana.Hash = api::digest("password1", ana.Salt);
    }
    service = std::make_unique<Service>(*server);
    ASSERT_TRUE(service->listenPublic("127.0.0.1:0", PublicSite{tmp / "web", ""}).ok());
  }

  // A wrong password, from the client that forwardedFor names (none when empty).
  std::optional<test::Response> guess(const std::string& forwardedFor) {
    test::Headers headers;
    if (!forwardedFor.empty()) headers.emplace_back("X-Forwarded-For", forwardedFor);
    return fetch(service->publicPort(), "POST", "/api/login", headers, R"({"name":"ana","password":"wrong-pass"})");
  }

  test::TempDir tmp;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<Service> service;
};

TEST_F(Proxied, BehindATrustedProxyEachClientHasItsOwnCount) {
  start("127.0.0.1");
  for (int i = 0; i < 5; ++i) {
    auto r = guess("192.0.2.1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result(), http::status::forbidden);
    EXPECT_EQ(r->count(http::field::retry_after), 0u);
  }
  auto r = guess("192.0.2.1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), http::status::too_many_requests);
  EXPECT_EQ((*r)[http::field::retry_after], "1");
  EXPECT_EQ((*r)[http::field::content_type], "application/json");
  EXPECT_EQ(r->body(), "{\"error\":\"Muitas tentativas com esta conta; tente de novo em 1 segundo\"}\n");
  // Another client behind the same proxy, and the proxy's own requests, are apart.
  EXPECT_EQ(guess("192.0.2.2")->result(), http::status::forbidden);
  EXPECT_EQ(guess("")->result(), http::status::forbidden);
}

TEST_F(Proxied, FromAnyOtherPeerTheHeaderIsIgnored) {
  start("");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(guess("192.0.2." + std::to_string(i))->result(), http::status::forbidden);
  EXPECT_EQ(guess("192.0.2.9")->result(), http::status::too_many_requests);
  EXPECT_EQ(guess("")->result(), http::status::too_many_requests);
}

// A guess turned away is followed by a pause of its connection, and then the connection
// goes on serving what it was sent, in order; a stop ends the pause.
TEST_F(Proxied, AHeldConnectionServesOnAfterItsPause) {
  start("");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(guess("")->result(), http::status::forbidden);
  test::Conn c(service->publicPort());
  ASSERT_TRUE(c.connected());
  const std::string body = R"({"name":"ana","password":"wrong-pass"})";
  ASSERT_TRUE(c.send(test::request("POST", "/api/login", {}, body) + test::request("GET", "/api/manifest")));
  auto refused = c.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result(), http::status::too_many_requests);
  auto next = c.read(false, std::chrono::seconds(10));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->result(), http::status::ok);
  EXPECT_NE(next->body().find("\"min_protocol\""), std::string::npos);

  // Past the wait the next guess is checked (403); the one after waits again, held.
  std::optional<test::Response> r;
  for (int i = 0; i < 3 && (!r || r->result() != http::status::too_many_requests); ++i) {
    ASSERT_TRUE(c.send(test::request("POST", "/api/login", {}, body)));
    r = c.read(false, std::chrono::seconds(10));
    ASSERT_TRUE(r);
  }
  ASSERT_EQ(r->result(), http::status::too_many_requests);
  service->stop(std::chrono::seconds(5));
  EXPECT_TRUE(c.closes(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vrd::net
