// The real server against requests built to stop it, hoard its memory or smuggle a
// request past it. Each is refused on its own connection while another player's polls
// keep being answered promptly, and the process stays up.
#include <atomic>
#include <thread>

#include "live_server.hpp"

namespace vrd::test {
namespace {

std::string chunked(const std::string& path, const std::string& chunks) {
  return "POST " + path + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

TEST_F(Server, HostileRequestsCostOnlyTheirOwnConnection) {
  writeFile(tmp / "web/big.txt", std::string(8000, 'b'));
  auto server = start({{"VRD_INVITE", kInvite}});
  ASSERT_TRUE(ready(*server)) << log();
  const std::string tok = loginToken(port, "ana");
  ASSERT_FALSE(tok.empty()) << log();

  // Another player polls throughout.
  std::atomic<bool> stop = false;
  std::atomic<int> polls = 0, slowOrFailed = 0;
  std::thread player([&] {
    Conn c(port);
    while (!stop) {
      auto t0 = Clock::now();
      auto rs =
          c.send(request("GET", "/api/state", {{"Authorization", "Bearer " + tok}})) ? c.read(false, 2s) : std::nullopt;
      // Slow is what waiting behind a hostile connection would cost (its 5 s limits), not
      // what a loaded machine under a sanitizer does.
      if (!rs || rs->result_int() != 200 || Clock::now() - t0 >= 2s) ++slowOrFailed;
      ++polls;
      std::this_thread::sleep_for(50ms);
    }
  });

  const std::string big(65534, 'a');
  const std::string next = request("GET", "/big.txt");
  struct Case {
    const char* name;
    unsigned short port;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"trailer value of 65534 bytes", port, chunked("/", "0\r\nX: " + big + "\r\n\r\n") + next, 431},
      {"trailer name of 65534 bytes", port, chunked("/", "0\r\n" + big + ": x\r\n\r\n") + next, 431},
      {"admin header line of 65534 bytes", kAdminPort, "GET / HTTP/1.1\r\nHost: x\r\nX: " + big + "\r\n\r\n", 431},
      {"admin trailer of 65534 bytes", kAdminPort, chunked("/", "0\r\nX: " + big + "\r\n\r\n"), 431},
      {"trailer past the header limit", port, chunked("/big.txt", "0\r\nX: " + std::string(17000, 't') + "\r\n\r\n"),
       431},
      {"chunked, identity", port,
       "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: " +
           std::to_string(next.size()) + "\r\n\r\n" + next,
       400},
      {"identity", port,
       "POST /api/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity\r\nContent-Length: " +
           std::to_string(next.size()) + "\r\n\r\n" + next,
       400},
      {"xchunked", port, "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    Conn conn(c.port);
    ASSERT_TRUE(conn.send(c.bytes)) << c.name;
    auto rs = conn.read();
    ASSERT_TRUE(rs) << c.name;
    EXPECT_EQ(rs->result_int(), c.status) << c.name;
    std::string more;
    EXPECT_TRUE(conn.closes(2s, &more)) << c.name;
    EXPECT_EQ(more, "") << c.name;  // nothing hidden behind it was served
  }

  // An endless chunk extension is cut off at the body limit, long before the time limit,
  // with the reply of any body past it.
  {
    Conn conn(port);
    const auto t0 = Clock::now();
    ASSERT_TRUE(conn.send(chunked("/api/action", "1;e=")));
    const std::string ext(64 * 1024, 'e');
    for (int i = 0; i < 4; ++i)
      if (!conn.send(ext)) break;  // the server may close while we still write
    auto rs = conn.read();
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->result_int(), 400);
    EXPECT_EQ(rs->body(), "{\"error\":\"JSON inválido\"}\n");
    EXPECT_LT(Clock::now() - t0, 3s);
  }

  // Thousands of one-byte ranges (15.6 KB of header) get the file once, whole.
  std::string ranges = "bytes=0-0";
  for (int i = 1; i < 3900; ++i) ranges += ",0-0";
  auto whole = fetch(port, "GET", "/big.txt", {{"Range", ranges}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->result_int(), 200);
  EXPECT_EQ(whole->body().size(), 8000u);

  while (polls < 10) std::this_thread::sleep_for(10ms);
  stop = true;
  player.join();
  EXPECT_EQ(slowOrFailed, 0);
  EXPECT_TRUE(server->running()) << log();
}

}  // namespace
}  // namespace vrd::test
