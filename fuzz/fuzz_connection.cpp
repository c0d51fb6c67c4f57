// Whole connections on arbitrary bytes: the input is everything one client sends, first
// to the public listener, then to the admin listener, over an in-memory stream, and the
// client then closes its side. Routing, static files, ranges, the world handlers and the
// state stream's WebSocket (the upgrade, frames, the first message) all run as in
// service, on a fresh small world whose players hold sessions.
//
// Fails on a crash, a sanitizer report, an exception that leaves the connection, output
// that does not start as the server's own HTTP reply, or a world that breaks a lasting rule.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fixture.hpp"
#include "net/replay.hpp"
#include "support.hpp"
#include "world_checks.hpp"

namespace {

using namespace vrd;

// A web directory with a page, a file worth ranges, the panel's folder and a listing.
std::string makeWeb() {
  char tmpl[] = "/tmp/vrd-fuzz-web-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  auto put = [&](const std::string& rel, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel, std::ios::binary) << content;
  };
  put("index.html", "<p>home</p>");
  put("admin/index.html", "<p>panel</p>");
  put("admin/admin.css", "p {}");
  put("admin/js/main.js", "export {};");
  std::string digits;
  for (int i = 0; i < 100; ++i) digits += "0123456789";
  put("file.txt", digits);
  put("list/a.txt", "a");
  return root;
}

// The first reply is the server's own: HTTP/1.1, dated (an interim 100 needs no date), no
// other program's name.
void checkOutput(std::string_view out) {
  if (out.empty()) return;
  FUZZ_CHECK(out.starts_with("HTTP/1.1 "), "output is not an HTTP reply", out.substr(0, 64));
  const std::string_view head = out.substr(0, out.find("\r\n\r\n"));
  FUZZ_CHECK(out.starts_with("HTTP/1.1 100 ") || head.find("\r\nDate: ") != std::string_view::npos,
             "reply without a date", head);
  const size_t server = head.find("\r\nServer: ");
  FUZZ_CHECK(server == std::string_view::npos || head.substr(server + 10).starts_with("vorandel\r\n") ||
                 head.substr(server + 10) == "vorandel",
             "reply names another server", head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string web = makeWeb();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  Time now = fuzz::kStart;
  auto server = fuzz::newFuzzServer(&now, true);
  server->rnd = std::make_unique<fuzz::InputRandom>(nullptr);
  server->admin = "admin-key";
  server->invite = "invite-code";
  Player& ana = fuzz::addPlayer(*server, "ana", now);
  ana.Admin = true;
  fuzz::addPlayer(*server, "bia", now);

  checkOutput(net::replayPublic(*server, net::PublicSite{web, "https://play.example"}, input));
  checkOutput(net::replayAdmin(*server, net::AdminSite{[] { return web; }}, input));
  fuzz::checkWorld(server->db, server->farm);
  return 0;
}
