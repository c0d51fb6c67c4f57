// The service as an operator meets it: the metrics listener, and the orderly stop that
// answers the requests under way before the connections close.
#include "net/service.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/server.hpp"
#include "http_client.hpp"
#include "metrics/exposition.hpp"
#include "temp_dir.hpp"

namespace vrd::net {
namespace {

namespace http = boost::beast::http;
using test::Conn;
using test::fetch;
using test::request;
using test::sample;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs a whole Service over loopback sockets, with public and admin listeners on ports the system
// picks, and looks at it from the client's side. Holding `server->mu` is the tests' main tool: it
// keeps a request that needs the world inside its handler, so a scrape or a stop can be watched
// meanwhile. The Service works on the Server by reference, so `server` is declared first and
// destroyed last.
class Operated : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(tmp / "web/file.txt", "static");
    Status st = api::newServer(tmp / "world.json", "invite-code", "admin-key", "owner-code", server);
    ASSERT_TRUE(st.ok()) << st.message();
    service = std::make_unique<Service>(*server);
    ASSERT_TRUE(service->listenPublic("127.0.0.1:0", PublicSite{tmp / "web", ""}).ok());
    ASSERT_TRUE(service->listenAdmin("127.0.0.1:0", AdminSite{[this] { return tmp / "web"; }}).ok());
  }

  unsigned short port() const { return service->publicPort(); }

  test::TempDir tmp;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<Service> service;
};

TEST_F(Operated, MetricsCountTheRequestsAndNeverWaitForTheWorld) {
  EXPECT_EQ(service->metricsPort(), 0);  // nothing opens unless asked for
  ASSERT_TRUE(service->listenMetrics("127.0.0.1:0").ok());
  const unsigned short m = service->metricsPort();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(fetch(port(), "GET", "/file.txt"));
  ASSERT_TRUE(fetch(port(), "GET", "/missing"));
  ASSERT_TRUE(fetch(service->adminPort(), "GET", "/"));

  std::optional<test::Response> scrape;
  {
    // Held by this thread while it waits for the reply, so a scrape that needed this mutex could
    // not be answered.
    MutexLock world(server->mu);
    scrape = fetch(m, "GET", "/metrics");
  }
  ASSERT_TRUE(scrape);
  EXPECT_EQ(scrape->result(), http::status::ok);
  EXPECT_EQ((*scrape)[http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = scrape->body();
  EXPECT_EQ(sample(text, R"(vorandel_http_requests_total{listener="public",route="files",status="2xx"})"), 2);
  EXPECT_EQ(sample(text, R"(vorandel_http_requests_total{listener="public",route="files",status="4xx"})"), 1);
  // The web directory holds no `admin.html`, so the panel request made above counts as a 4xx.
  EXPECT_EQ(sample(text, R"(vorandel_http_requests_total{listener="admin",route="panel",status="4xx"})"), 1);
  // The scrape sees its own connection, which is still open while the text is made.
  EXPECT_EQ(sample(text, R"(vorandel_open_connections{listener="metrics"})"), 1);

  auto again = fetch(m, "GET", "/metrics");
  ASSERT_TRUE(again);
  // The second scrape reports the first but not itself: a request is counted after its text has
  // been made.
  EXPECT_EQ(sample(again->body(), R"(vorandel_http_requests_total{listener="metrics",route="metrics",status="2xx"})"),
            1);
  struct Case {
    const char* method;
    const char* path;
    http::status status;
  } cases[] = {{"HEAD", "/metrics", http::status::ok},
               {"POST", "/metrics", http::status::method_not_allowed},
               {"GET", "/", http::status::not_found},
               {"GET", "/metrics/", http::status::not_found},
               {"GET", "/api/state", http::status::not_found}};
  for (const Case& c : cases) {
    auto r = fetch(m, c.method, c.path);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->result(), c.status) << c.method << " " << c.path;
  }
}

TEST_F(Operated, AStopAnswersTheRequestsUnderWayAndClosesTheRest) {
  // One finished exchange leaves this connection open with nothing asked, the state in which a
  // stop may close it.
  Conn idle(port());
  ASSERT_TRUE(idle.send(request("GET", "/file.txt")));
  ASSERT_TRUE(idle.read());
  Conn busy(port());
  // Declared outside the block so that it can be read after the mutex is released. The future of
  // std::async waits in its destructor; inside the block it would wait for the stop with the world
  // still held.
  std::future<void> stopped;
  {
    MutexLock world(server->mu);  // holds the manifest request inside its handler
    ASSERT_TRUE(busy.send(request("GET", "/api/manifest")));
    // Gives the service time to read the request. A stop that came sooner could find this
    // connection idle and close it unanswered.
    std::this_thread::sleep_for(50ms);
    // Needs its own thread, because `stop` blocks until the busy request ends and that takes the
    // mutex held here.
    stopped = std::async(std::launch::async, [this] { service->stop(5s); });

    std::string sent;
    EXPECT_TRUE(idle.closes(1s, &sent));  // between requests: closed at once
    EXPECT_EQ(sent, "");
    EXPECT_FALSE(Conn(port()).connected());
    EXPECT_FALSE(Conn(service->adminPort()).connected());
    // The idle connection is closed and both ports refuse newcomers, yet `stop` has not returned:
    // one answer is still owed.
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
  }
  auto r = busy.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), http::status::ok);
  // The last answer tells the client not to reuse the connection, which then closes.
  EXPECT_FALSE(r->keep_alive());
  EXPECT_TRUE(busy.closes(1s));
  EXPECT_EQ(stopped.wait_for(2s), std::future_status::ready);
}

TEST_F(Operated, WhatIsLeftAfterTheGraceIsClosedAsItStands) {
  Conn busy(port());
  // Kept to the end of the test, so the handler cannot finish within the grace. It is released
  // before the fixture destroys the service.
  MutexLock world(server->mu);
  ASSERT_TRUE(busy.send(request("GET", "/api/manifest")));
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  service->stop(300ms);
  // The stop uses the full 300 ms, as the request might still finish, but then returns without
  // waiting for the handler. The upper bound is loose to allow for a slow machine.
  EXPECT_GE(Clock::now() - start, 300ms);
  EXPECT_LT(Clock::now() - start, 3s);
  std::string sent;
  EXPECT_TRUE(busy.closes(1s, &sent));
  // Not even part of an answer is sent.
  EXPECT_EQ(sent, "");
}

}  // namespace
}  // namespace vrd::net
