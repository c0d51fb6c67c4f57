// Whole connections replayed from bytes in memory: what a hostile client can send in
// one connection costs that connection at most, and every refusal is a proper reply.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <stdexcept>

#include "api/server.hpp"
#include "net/replay.hpp"
#include "net/wire.hpp"
#include "temp_dir.hpp"

namespace vrd::net {
namespace {

namespace http = boost::beast::http;
using test::TempDir;
using test::writeFile;

// The comparisons against this are exact, so the trailing newline counts too. A 400 with any other
// body means the handler got to judge the request itself.
constexpr const char* kBadJSON = "{\"error\":\"JSON inválido\"}\n";

struct Reply {
  unsigned status;
  std::string body;
  bool keepAlive;
};

// The replies in what the server wrote; a trailing fragment that is no reply fails.
std::vector<Reply> replies(std::string out) {
  // Replies are peeled off the front of the output one at a time. Each gets a fresh parser,
  // because a Beast parser reads one message and then is done.
  std::vector<Reply> all;
  while (!out.empty()) {
    http::response_parser<http::string_body> p;
    // Without eager, put would stop after the header block and the body would need further calls.
    p.eager(true);
    boost::beast::error_code ec;
    size_t n = p.put(boost::asio::buffer(out), ec);
    // An incomplete reply also lands here. The replies already parsed are still returned, so the
    // size checks in the tests see how far the output was good.
    if (ec || !p.is_done()) {
      ADD_FAILURE() << "not a reply: " << out.substr(0, 200);
      break;
    }
    // put returns how many bytes this reply used, so what remains starts at the next reply.
    out.erase(0, n);
    all.push_back({p.get().result_int(), p.get().body(), p.get().keep_alive()});
  }
  return all;
}

// The chunks go in raw: the caller writes the size lines, the last chunk and any trailer, which
// lets a test send broken framing.
std::string chunkedPost(const std::string& path, const std::string& chunks) {
  return "POST " + path + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// Each test gets a new server on its own directory. A call to publicReplies or adminReplies is one
// whole connection, and the number of replies tells whether it outlived a request.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tmp / "web/file.txt", "static");
    writeFile(tmp / "web/admin/index.html", "panel");
    // A failure here is fatal to the fixture, so no test body runs with a null server.
    Status st = api::newServer(tmp / "world.json", "invite-code", "admin-key", "owner-code", server);
    ASSERT_TRUE(st.ok()) << st.message();
  }

  std::vector<Reply> publicReplies(const std::string& in) {
    return replies(replayPublic(*server, PublicSite{tmp / "web", ""}, in));
  }
  std::vector<Reply> adminReplies(const std::string& in) {
    return replies(replayAdmin(*server, AdminSite{[this] { return tmp / "web"; }}, in));
  }

  // Members are destroyed in reverse order, so the server goes before the directory that its world
  // file lives in.
  TempDir tmp;
  std::unique_ptr<api::Server> server;
};

// Appended after the request under test. A second reply with the body "static" shows that the
// connection stayed in step; its absence shows that the connection ended.
const std::string kFollowUp = "GET /file.txt HTTP/1.1\r\nHost: t\r\n\r\n";

// Header fields too long for the field store (65534 bytes and more), in the headers or
// the trailer, are headers too large: 431, and nothing after them is served.
TEST_F(Replay, FieldsTooLongToStoreAre431OnBothListeners) {
  const std::string longValue(65534, 'a');
  // The "0" line is the last chunk, so the field after it is a trailer and not a header.
  const std::string trailerValue = chunkedPost("/", "0\r\nX: " + longValue + "\r\n\r\n");
  const std::string trailerName = chunkedPost("/", "0\r\n" + longValue + ": x\r\n\r\n");
  const std::string headerLine = "GET / HTTP/1.1\r\nHost: t\r\nX: " + longValue + "\r\n\r\n";
  struct Case {
    const char* name;
    bool admin;
    std::string bytes;
  } cases[] = {
      {"public trailer value", false, trailerValue}, {"public trailer name", false, trailerName},
      {"admin trailer value", true, trailerValue},   {"admin trailer name", true, trailerName},
      {"admin header line", true, headerLine},
  };
  for (const Case& c : cases) {
    auto rs = c.admin ? adminReplies(c.bytes + kFollowUp) : publicReplies(c.bytes + kFollowUp);
    ASSERT_EQ(rs.size(), 1u) << c.name;
    EXPECT_EQ(rs[0].status, 431u) << c.name;
    EXPECT_FALSE(rs[0].keepAlive) << c.name;
  }
}

TEST_F(Replay, TrailersCountAgainstTheHeaderLimit) {
  // One data byte, the last chunk, then a trailer field whose value has the given size.
  auto withTrailer = [](size_t size) {
    return chunkedPost("/file.txt", "1\r\nx\r\n0\r\nX: " + std::string(size, 't') + "\r\n\r\n") + kFollowUp;
  };
  // The public headers may take 16384 bytes, trailer included.
  auto fits = publicReplies(withTrailer(15000));
  // The 15000-byte trailer value and the short header lines stay under 16384 together, so both
  // requests are answered.
  ASSERT_EQ(fits.size(), 2u);
  EXPECT_EQ(fits[0].body, "static");
  // The value alone fills the 16384 bytes, so its field name and the headers before it push the
  // total over.
  auto over = publicReplies(withTrailer(16384));
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].status, 431u);
}

TEST_F(Replay, ChunkExtensionsCountAgainstTheBodyLimit) {
  const std::string login = R"({"name":"x"})";
  auto chunk = [](const std::string& data, const std::string& ext = "") {
    char size[20];
    // Chunk sizes are hexadecimal: the 12 bytes of login give "c", so the first case starts with
    // "c;a=b".
    std::snprintf(size, sizeof size, "%zx", data.size());
    return size + ext + "\r\n" + data + "\r\n";
  };
  // This is 60003 bytes with its prefix. One fits under the body limit, but two make 120006, so
  // the third case fails only if extensions are added up across chunks.
  const std::string ext60k = ";e=" + std::string(60000, 'e');
  struct Case {
    const char* name;
    std::string chunks;
    bool refused;
  } cases[] = {
      {"small extensions", chunk(login, ";a=b") + "0;end\r\n\r\n", false},
      {"extensions under the limit", chunk(login, ext60k) + "0\r\n\r\n", false},
      {"extensions over it, in two chunks", chunk(login, ext60k) + chunk(" ", ext60k) + "0\r\n\r\n", true},
      {"one extension past the limit", chunk(login, ";" + std::string(70000, 'e')) + "0\r\n\r\n", true},
      {"on the last chunk", chunk(login) + "0;" + std::string(70000, 'e') + "\r\n\r\n", true},
      {"a size line that never ends", "1;" + std::string(200000, 'e'), true},
  };
  for (const Case& c : cases) {
    auto rs = publicReplies(chunkedPost("/api/login", c.chunks) + kFollowUp);
    ASSERT_FALSE(rs.empty()) << c.name;
    if (c.refused) {
      // One reply means that the follow-up request was dropped along with the connection.
      ASSERT_EQ(rs.size(), 1u) << c.name;
      EXPECT_EQ(rs[0].status, 400u) << c.name;
      EXPECT_EQ(rs[0].body, kBadJSON) << c.name;
      EXPECT_FALSE(rs[0].keepAlive) << c.name;
    } else {
      ASSERT_EQ(rs.size(), 2u) << c.name;
      // The login itself may be refused. What matters is that its JSON was read whole, extensions
      // left out.
      EXPECT_NE(rs[0].body, kBadJSON) << c.name;
      EXPECT_EQ(rs[1].body, "static") << c.name;
    }
  }
}

// Calls the check directly with small budgets. In the trailer cases "X: " and 20 letters make 23
// bytes, exactly the limit, and one letter more is refused. For size lines, 105 bytes pass with
// 100 left while 117 do not, so the size digits get some room of their own.
TEST(ChunkedOverflow, BoundsWhatTheParserHoldsBack) {
  struct Case {
    std::string pending;
    uint64_t extensionsLeft;
    size_t trailerLimit;
    http::error want;  // need_more stands for no error
  } cases[] = {
      {"ffff;" + std::string(100, 'e'), 100, 10, http::error::need_more},
      {"\r\nffff;" + std::string(100, 'e'), 100, 10, http::error::need_more},
      {std::string(16, '0') + std::string(101, 'e'), 100, 10, http::error::body_limit},
      {"0\r\nX: " + std::string(20, 't'), 100, 23, http::error::need_more},
      {"0\r\nX: " + std::string(21, 't'), 100, 23, http::error::header_limit},
      {"\r\n0;e\r\nX: y\r\n", 0, 100, http::error::need_more},
  };
  for (const Case& c : cases) {
    auto ec = chunkedOverflow(c.pending, c.extensionsLeft, c.trailerLimit);
    if (c.want == http::error::need_more)
      EXPECT_FALSE(ec) << c.pending;
    else
      EXPECT_EQ(ec, c.want) << c.pending;
  }
}

// A body's length is known only when chunked is the last transfer coding: anything else
// is refused, and what the body might hide is never served as a request.
TEST_F(Replay, TransferCodingsOtherThanChunkedLastAre400) {
  // The Content-Length below matches this text exactly. A server that trusted either header
  // wrongly could take it for a body or for a second request.
  const std::string hidden = "GET /file.txt HTTP/1.1\r\nHost: t\r\n\r\n";
  for (const char* coding : {"chunked, identity", "identity", "xchunked", "gzip", "chunked, chunked"}) {
    const std::string req = "POST /api/login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + std::string(coding) +
                            "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden;
    auto rs = publicReplies(req);
    // A second reply would mean that the hidden GET had been served.
    ASSERT_EQ(rs.size(), 1u) << coding;
    EXPECT_EQ(rs[0].status, 400u) << coding;
    EXPECT_FALSE(rs[0].keepAlive) << coding;
  }
  // Chunked last, over one field or two, is read as such.
  for (const char* fields :
       {"Transfer-Encoding: gzip, chunked\r\n", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"}) {
    auto rs = publicReplies("POST /file.txt HTTP/1.1\r\nHost: t\r\n" + std::string(fields) +
                            "\r\n2\r\n{}\r\n0\r\n\r\n" + kFollowUp);
    // Only the follow-up is checked, since the point is that the chunked body ended where it
    // should.
    ASSERT_EQ(rs.size(), 2u) << fields;
    EXPECT_EQ(rs[1].body, "static") << fields;
  }
}

// A handler that throws costs its connection a 400, nothing more.
TEST_F(Replay, AFaultInAHandlerIsAnsweredAndClosesTheConnection) {
  // Replaces the server's clock for the rest of the test, so the admin request below meets the
  // same fault.
  server->clock = []() -> Time { throw std::runtime_error("clock broke"); };
  const std::string body = R"({"name":"ana","password":"password1","code":"invite-code"})";
  auto rs = publicReplies("POST /api/login HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body + kFollowUp);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].status, 400u);
  EXPECT_FALSE(rs[0].keepAlive);
  // This is a new connection after the fault, which shows that the server object still answers.
  auto admin =
      adminReplies("POST /api/admin HTTP/1.1\r\nHost: t\r\nX-Admin-Key: admin-key\r\nContent-Length: 2\r\n\r\n{}");
  ASSERT_EQ(admin.size(), 1u);
  EXPECT_EQ(admin[0].status, 400u);
}

}  // namespace
}  // namespace vrd::net
