// Several worlds on one host: each its own admin address, public address and data
// directory, and an admin address that is not loopback stops the start.
#include <gtest/gtest.h>

#include <filesystem>

#include "live_server.hpp"
#include "net/http_client.hpp"

namespace vrd::test {
namespace {

using Realms = Server;

// Starts all three servers before waiting on any of them, so they must hold their ports and data
// directories at the same time. Then tries every key on every panel.
TEST_F(Realms, ThreeWorldsSideBySideEachWithItsOwnPanelKeyAndPlayers) {
  struct World {
    unsigned short pub = freePort(), admin = freePort();
    std::string dir;
    std::unique_ptr<Process> process;
    std::string key;
  };
  World worlds[3];
  for (int i = 0; i < 3; ++i) {
    World& w = worlds[i];
    w.dir = tmp / ("world" + std::to_string(i));
    // Built directly because start() gives each server the fixture's one data directory, port and
    // pair of log files, and Process empties its output files on opening them.
    w.process = std::make_unique<Process>(bin,
                                          std::map<std::string, std::string>{
                                              {"VRD_DATA", w.dir},
                                              {"VRD_WEB", tmp / "web"},
                                              {"VRD_LISTEN", "127.0.0.1:" + std::to_string(w.pub)},
                                              {"VRD_ADMIN_LISTEN", "127.0.0.1:" + std::to_string(w.admin)},
                                              {"VRD_INVITE", kInvite},
                                          },
                                          tmp / ("out" + std::to_string(i)), tmp / ("err" + std::to_string(i)));
  }
  for (int i = 0; i < 3; ++i) {
    World& w = worlds[i];
    const std::string err = tmp / ("err" + std::to_string(i));
    bool up = false;
    // At most 500 rounds of 10 ms, about five seconds, cut short when the process ends. The log
    // line alone is not enough: both listeners must accept too.
    for (int n = 0; n < 500 && !up && w.process->running(); ++n) {
      up = readFile(err).find(" Servidor em ") != std::string::npos && canConnect(w.pub) && canConnect(w.admin);
      if (!up) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(up) << i << readFile(err);
    EXPECT_NE(readFile(err).find("Painel admin em http://127.0.0.1:" + std::to_string(w.admin) + ";"),
              std::string::npos);
    // Read only now because the test writes no key itself; the file comes from the running server.
    w.key = readFile(w.dir + "/admin.key");
    ASSERT_FALSE(loginToken(w.pub, "hero" + std::to_string(i)).empty()) << i;
  }
  // SetUp found this port free, so an answer here would mean a world fell back to the default
  // admin address.
  EXPECT_FALSE(canConnect(kAdminPort));

  // Each panel takes its own world's key only and shows only its own players.
  for (int i = 0; i < 3; ++i) {
    // Nine pairs: the three with i == j get 200, the other six 403 and no player check.
    for (int j = 0; j < 3; ++j) {
      auto r = fetch(worlds[i].admin, "GET", "/api/admin", {{"X-Admin-Key", worlds[j].key}});
      ASSERT_TRUE(r) << i << j;
      EXPECT_EQ(r->result(), i == j ? http::status::ok : http::status::forbidden) << i << j;
      if (i != j) continue;
      // The quotes make the whole name match; panel 1 must show "hero1" and neither "hero0" nor
      // "hero2".
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(r->body().find("\"hero" + std::to_string(k) + "\"") != std::string::npos, k == i) << i << k;
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(worlds[i].process->running()) << i;
}

// The refused values include a host name, an empty host and, last, a loopback address without a
// port.
TEST_F(Realms, AnAdminAddressOffTheLoopbackStopsTheStartBeforeAnythingIsWritten) {
  for (const char* address : {"0.0.0.0:8788", ":8788", "[::]:8788", "192.0.2.7:8788", "localhost:8788", "127.0.0.1"}) {
    auto server = start({{"VRD_ADMIN_LISTEN", address}});
    // A server still running after five seconds yields no status, which also fails the comparison.
    EXPECT_EQ(server->wait(5s), 1) << address << log();
    EXPECT_NE(log().find("VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"" +
                         std::string(address) + "\"\n"),
              std::string::npos)
        << log();
    // The fixture only names this directory and never creates it, so its absence shows that the
    // server stopped before making it.
    EXPECT_FALSE(std::filesystem::exists(data)) << address;
    EXPECT_FALSE(canConnect(port));
  }
}

}  // namespace
}  // namespace vrd::test
