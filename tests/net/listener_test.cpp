// Live listeners on loopback ports: keep-alive, HEAD, the body limit, the header limit,
// the time limits (shortened here) and the rule that nothing one connection does or
// waits for holds up the I/O thread that serves them all.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "api/server.hpp"
#include "http_client.hpp"
#include "net/service.hpp"
#include "temp_dir.hpp"

namespace vrd::net {
namespace {

namespace http = boost::beast::http;
using test::Conn;
using test::fetch;
using test::request;
using test::TempDir;
using test::writeFile;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The first two values limit the headers (300 ms) and the whole request (700 ms), and the last
// caps the header bytes. The waits in the tests are chosen around these numbers, so changing one
// means checking those waits.
constexpr Limits kFastPublic{milliseconds(300), milliseconds(700), milliseconds(2000), 16384};
// Zero turns a limit off: an idle admin connection is expected to stay open for a full second. The
// headers keep their 300 ms.
constexpr Limits kFastAdmin{milliseconds(300), milliseconds(0), milliseconds(0), 1 << 20};
constexpr const char* kBadJSON = "{\"error\":\"JSON inválido\"}\n";

// Starts both listeners on one server. Tests act as clients through Conn or fetch, and the ones
// about blocking also take the server's own lock.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tmp / "web/file.txt", "static");
    writeFile(tmp / "web/admin/index.html", "panel");
    Status st = api::newServer(tmp / "world.json", "invite-code", "admin-key", "owner-code", server);
    ASSERT_TRUE(st.ok()) << st.message();
    service = std::make_unique<Service>(*server);
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The chosen one is
    // read back through publicPort.
    ASSERT_TRUE(service->listenPublic("127.0.0.1:0", PublicSite{tmp / "web", ""}, kFastPublic).ok());
    ASSERT_TRUE(service->listenAdmin("127.0.0.1:0", AdminSite{[this] { return tmp / "web"; }}, kFastAdmin).ok());
  }

  unsigned short port() const { return service->publicPort(); }

  // The order matters on the way down: service is destroyed first, while the server it refers to
  // still exists, and the directory goes last.
  TempDir tmp;
  std::unique_ptr<api::Server> server;
  std::unique_ptr<Service> service;
};

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST_F(Listener, KeepAliveUntilTheClientAsksToClose) {
  Conn c(port());
  // All three requests use the same connection, so the later ones succeed only if it was kept
  // open.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(c.send(request("GET", "/file.txt")));
    auto r = c.read();
    ASSERT_TRUE(r) << i;
    EXPECT_EQ(r->result(), http::status::ok);
    EXPECT_EQ(r->body(), "static");
    EXPECT_TRUE(r->keep_alive());
    EXPECT_FALSE((*r)[http::field::date].empty());
  }
  ASSERT_TRUE(c.send(request("GET", "/file.txt", {{"Connection", "close"}})));
  auto last = c.read();
  ASSERT_TRUE(last);
  EXPECT_FALSE(last->keep_alive());
  EXPECT_TRUE(c.closes(2s));

  // HTTP/1.0 closes unless it asks otherwise.
  Conn old(port());
  // Written by hand because request always says HTTP/1.1.
  ASSERT_TRUE(old.send("GET /file.txt HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(old.read());
  EXPECT_TRUE(old.closes(2s));
}

TEST_F(Listener, PipelinedRequestsAndHeadReplies) {
  Conn c(port());
  // A HEAD reply that carried a body would break the parse of the next reply.
  ASSERT_TRUE(c.send(request("HEAD", "/file.txt") + request("GET", "/file.txt") + request("HEAD", "/api/manifest")));
  // The flag tells the client's parser to expect no body in spite of the Content-Length.
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result(), http::status::ok);
  // The length of "static", as a GET would have announced it.
  EXPECT_EQ((*head)[http::field::content_length], "6");
  auto get = c.read();
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body(), "static");
  auto manifest = c.read(true);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->result(), http::status::ok);
  EXPECT_NE((*manifest)[http::field::content_length], "0");
  std::string extra;
  // The 200 ms wait is shorter than the idle limit, so the connection should still be open. Any
  // stray body bytes from the last HEAD would turn up in extra.
  EXPECT_FALSE(c.closes(200ms, &extra));
  EXPECT_EQ(extra, "");
}

TEST_F(Listener, BodiesPastTheLimitAreRefusedAndCloseTheConnection) {
  const std::string head = "{\"name\":\"x\"";
  // Pads with spaces, which JSON permits before the brace, so the text stays valid at any size.
  // The 11 bytes of head, size - 12 spaces and the brace add up to size.
  auto padded = [&](size_t size) { return head + std::string(size - head.size() - 1, ' ') + "}"; };

  // Exactly at the limit: read, answered on its merits, and the connection stays.
  Conn at(port());
  ASSERT_TRUE(at.send(request("POST", "/api/login", {}, padded(api::kBodyLimit))));
  auto fits = at.read();
  ASSERT_TRUE(fits);
  // Any other answer means that the body was accepted for parsing.
  EXPECT_NE(fits->body(), kBadJSON);
  EXPECT_TRUE(fits->keep_alive());
  ASSERT_TRUE(at.send(request("GET", "/file.txt")));
  EXPECT_TRUE(at.read());

  // One byte more, by Content-Length or in chunks.
  const std::string chunked = "POST /api/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" +
                              std::string("8000\r\n") + std::string(0x8000, ' ') + "\r\n" + "8000\r\n" +
                              std::string(0x8000, ' ') + "\r\n" + "1\r\n \r\n0\r\n\r\n";
  // The chunked form carries two chunks of 0x8000 bytes and one of 1, which is 65537 in total. No
  // length is announced, so the server has to count as it reads.
  for (const std::string& req : {request("POST", "/api/login", {}, padded(api::kBodyLimit + 1)), chunked}) {
    Conn over(port());
    ASSERT_TRUE(over.send(req));
    auto r = over.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result(), http::status::bad_request);
    EXPECT_EQ(r->body(), kBadJSON);
    EXPECT_FALSE(r->keep_alive());
    EXPECT_TRUE(over.closes(2s));
  }

  // A huge announced body is refused without waiting for it.
  Conn huge(port());
  auto start = Clock::now();
  // One byte of the promised 100000000 is sent.
  ASSERT_TRUE(huge.send("POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: 100000000\r\n\r\n{"));
  auto r = huge.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body(), kBadJSON);
  // This is shorter than the time limits, so the refusal came from the announced length and not
  // from a timer.
  EXPECT_LT(secondsSince(start), 0.25);
  EXPECT_TRUE(huge.closes(2s));

  // Even a handler that ignores the body cannot leave it in the stream.
  Conn ignored(port());
  // The file handler has no use for a body. If the connection stayed open, the unread bytes would
  // be parsed as the next request.
  ASSERT_TRUE(ignored.send(request("GET", "/file.txt", {}, std::string(api::kBodyLimit + 1, 'x'))));
  auto file = ignored.read();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->body(), "static");
  EXPECT_FALSE(file->keep_alive());
  EXPECT_TRUE(ignored.closes(2s));
}

TEST_F(Listener, ExpectContinueGetsTheGoAheadBeforeTheBody) {
  Conn c(port());
  const std::string body = "{\"name\":\"someone\",\"password\":\"short\"}";
  ASSERT_TRUE(c.send("POST /api/login HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n"));
  // The interim 100 reply is read as a response of its own. The body is held back until it has
  // arrived.
  auto go = c.read();
  ASSERT_TRUE(go);
  EXPECT_EQ(go->result(), http::status::continue_);
  ASSERT_TRUE(c.send(body));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), http::status::bad_request);
  // The status is 400 either way, so the text is what shows that the body arrived and was parsed.
  EXPECT_NE(r->body(), kBadJSON);
}

TEST_F(Listener, OversizedHeadersGet431AndMalformedRequests400) {
  // With 16000 bytes of padding the request stays under the 16384 limit. The 500 added below make
  // the value alone exceed it.
  const std::string pad(16000, 'a');
  auto fits = fetch(port(), "GET", "/file.txt", {{"X-Pad", pad}});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->result(), http::status::ok);

  Conn big(port());
  ASSERT_TRUE(big.send(request("GET", "/file.txt", {{"X-Pad", pad + std::string(500, 'a')}})));
  auto r = big.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), http::status::request_header_fields_too_large);
  EXPECT_FALSE(r->keep_alive());
  EXPECT_TRUE(big.closes(2s));

  // A line that is no request, a target that is not a path, and a percent escape with no hex
  // digits.
  for (const char* raw :
       {"NOT HTTP AT ALL\r\n\r\n", "GET * HTTP/1.1\r\nHost: t\r\n\r\n", "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n"}) {
    Conn c(port());
    ASSERT_TRUE(c.send(raw));
    auto bad = c.read();
    ASSERT_TRUE(bad) << raw;
    EXPECT_EQ(bad->result(), http::status::bad_request) << raw;
    EXPECT_TRUE(c.closes(2s)) << raw;
  }
}

TEST_F(Listener, SlowClientsAreCutOffWithoutAReply) {
  struct Case {
    const char* name;
    std::string bytes;
    // Set 50 ms below the limit that should fire, which leaves room for timer rounding.
    double atLeast;
  };
  // The first request never ends its headers, so the 300 ms limit applies. The second completes
  // them but sends 4 of its 10 body bytes, so it lasts until the 700 ms limit.
  const Case cases[] = {
      {"headers", "GET /file.txt HTTP/1.1\r\nHost: t\r\n", 0.25},
      {"body", "POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: 10\r\n\r\n{\"a\"", 0.65},
  };
  for (const Case& c : cases) {
    Conn conn(port());
    auto start = Clock::now();
    ASSERT_TRUE(conn.send(c.bytes));
    std::string sent;
    EXPECT_TRUE(conn.closes(3s, &sent)) << c.name;
    // Nothing may be written before the close, not even an error reply.
    EXPECT_EQ(sent, "") << c.name;
    EXPECT_GE(secondsSince(start), c.atLeast) << c.name;
  }

  // An idle kept-alive connection is closed after the whole-request limit.
  Conn idle(port());
  ASSERT_TRUE(idle.send(request("GET", "/file.txt")));
  ASSERT_TRUE(idle.read());
  auto start = Clock::now();
  EXPECT_TRUE(idle.closes(3s));
  EXPECT_GE(secondsSince(start), 0.65);
}

TEST_F(Listener, AdminListenerTimesOnlyTheHeaders) {
  Conn slow(service->adminPort());
  // The blank line that ends the headers never comes, so even the admin listener gives up.
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
  std::string sent;
  EXPECT_TRUE(slow.closes(3s, &sent));
  EXPECT_EQ(sent, "");

  Conn idle(service->adminPort());
  ASSERT_TRUE(idle.send(request("GET", "/")));
  auto page = idle.read();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body(), "panel");
  EXPECT_EQ((*page)[http::field::cache_control], "");
  // A full second is longer than the public listener would allow. The request after it shows that
  // the connection still works.
  EXPECT_FALSE(idle.closes(1s));
  ASSERT_TRUE(idle.send(request("GET", "/")));
  EXPECT_TRUE(idle.read());
}

TEST_F(Listener, StaticFilesNeverWaitForTheWorldLock) {
  // Declared outside the block so that the lock is released before these futures are destroyed. A
  // future from std::async waits in its destructor, and a failed ASSERT inside the block would
  // otherwise wait on requests that need the lock.
  std::vector<std::future<std::optional<test::Response>>> waiting;
  {
    std::unique_lock lock(server->mu);
    // More blocked world requests than the worker pool has threads.
    for (int i = 0; i < 8; ++i)
      waiting.push_back(std::async(std::launch::async, [this] { return fetch(port(), "GET", "/api/manifest"); }));
    // Gives the blocked requests time to reach the server and occupy its workers before timing
    // starts.
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    for (int i = 0; i < 5; ++i) {
      auto r = fetch(port(), "GET", "/file.txt");
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body(), "static");
    }
    EXPECT_LT(secondsSince(start), 1.0);
    // None may have finished yet, which proves that they were really waiting during the file
    // requests.
    for (auto& f : waiting) EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
  }
  // Once the lock is free, each blocked request must still get its normal answer.
  for (auto& f : waiting) {
    auto r = f.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result(), http::status::ok);
    EXPECT_TRUE(r->body().starts_with("{\"version\":\"1.0.6\""));
  }
}

// One thread serves every connection, so none may make it wait: a client that never
// reads a large file, one that stops in the middle of its headers and a poll waiting for
// the world lock are all under way while other clients are served at once.
TEST_F(Listener, NoConnectionHoldsUpTheOthers) {
  // 32 MiB is meant to be more than the socket buffers take, so with a client that never reads,
  // the server is left with an unfinished write.
  writeFile(tmp / "web/big.bin", std::string(32 << 20, 'b'));
  Conn hoarder(port());
  ASSERT_TRUE(hoarder.send(request("GET", "/big.bin")));
  Conn halfway(port());
  // The closing blank line is missing, so the server is left waiting for more headers.
  ASSERT_TRUE(halfway.send("GET /file.txt HTTP/1.1\r\nHost: t\r\n"));
  Conn player(port());
  std::unique_lock world(server->mu);
  auto poll = std::async(std::launch::async, [this] { return fetch(port(), "GET", "/api/state"); });
  std::this_thread::sleep_for(100ms);

  auto start = Clock::now();
  // Each round tries a new connection and one that was already open, since accepting and resuming
  // could stall separately.
  for (int i = 0; i < 5; ++i) {
    auto fresh = fetch(port(), "GET", "/file.txt");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->body(), "static");
    ASSERT_TRUE(player.send(request("GET", "/file.txt")));
    auto kept = player.read();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body(), "static");
  }
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_EQ(poll.wait_for(0ms), std::future_status::timeout);
  // The lock must go before get, or the poll could not be answered.
  world.unlock();
  auto polled = poll.get();
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->result_int(), 401);  // no session: answered all the same
}

TEST_F(Listener, AddressesThatCannotBeListenedOn) {
  // A second Service on the same server, so its attempt at the fixture's port meets a real
  // conflict.
  Service other(*server);
  std::string taken = other.listenPublic("127.0.0.1:" + std::to_string(port()), PublicSite{}).message();
  EXPECT_NE(taken.find("Address already in use"), std::string::npos) << taken;
  EXPECT_TRUE(taken.starts_with("listen tcp 127.0.0.1:")) << taken;
  EXPECT_FALSE(other.listenPublic("127.0.0.1", PublicSite{}).ok());
  // Ports end at 65535.
  EXPECT_TRUE(other.listenPublic("127.0.0.1:99999", PublicSite{}).message().ends_with("invalid port"));
  // An empty host is accepted, and the earlier failures leave this Service able to listen.
  EXPECT_TRUE(other.listenPublic(":0", PublicSite{}).ok());
  EXPECT_NE(other.publicPort(), 0);
}

}  // namespace
}  // namespace vrd::net
