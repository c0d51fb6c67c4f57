// Stopping the real server: a signal saves what was answered before the process ends,
// a final save that cannot be written leaves the old file, and a second signal ends the
// wait at once. Also the metrics listener, which opens only when asked for.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include "live_server.hpp"
#include "metrics/exposition.hpp"
#include "net/http_client.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

class Stop : public Server {
 protected:
  // Registers (or logs in) ana and walks her east from x in steps the speed check
  // accepts; her last x.
  double walk(int steps, double x = 125) {
    const std::string tok = loginToken(port, "ana");
    EXPECT_FALSE(tok.empty());
    if (tok.empty()) return 0;
    const Headers auth = {{"Authorization", "Bearer " + tok}};
    for (int i = 0; i < steps; ++i) {
      x += 0.75;
      auto moved = fetch(port, "POST", "/api/action", auth,
                         R"({"action":"move","x":)" + std::to_string(x) + R"(,"z":125,"yaw":0})");
      EXPECT_TRUE(moved && moved->result_int() == 200) << i;
    }
    return x;
  }

  double savedX() {
    DB onDisk;
    EXPECT_EQ(readWorld(readFile(data + "/world.json"), onDisk), "");
    return onDisk.Players.contains("ana") ? onDisk.Players.at("ana").X : -1;
  }
};

TEST_F(Stop, EitherSignalSavesWhatWasAnsweredAndExitsZero) {
  double x = 125;
  for (int sig : {SIGTERM, SIGINT}) {
    auto server = startReady();
    // Moves are never saved on their own; the autosave is ten seconds away.
    x = walk(6, x);
    ASSERT_TRUE(server->signal(sig));
    EXPECT_EQ(server->wait(10s), 0) << sig << log();
    EXPECT_DOUBLE_EQ(savedX(), x) << sig;
    EXPECT_NE(log().find(" Servidor parado\n"), std::string::npos) << log();
    EXPECT_FALSE(canConnect(port));
  }
}

// As root a directory's mode does not stop a write, but a read-only mount does: the
// test moves into a mount namespace of its own and mounts the data directory over
// itself, read-only, once the server has written there. Only a machine that denies
// the namespace (no privilege) skips the test.
TEST_F(Stop, AFinalSaveThatFailsLeavesTheFileAndExitsOne) {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (errno == EPERM) GTEST_SKIP() << "no mount namespace without privilege";
    FAIL() << "unshare: " << std::strerror(errno);
  }
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  auto server = startReady();
  walk(4);
  ASSERT_EQ(::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  const std::string before = readFile(data + "/world.json");
  ASSERT_DOUBLE_EQ(savedX(), 125);  // the registration's save, without the moves

  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(server->wait(10s), 1) << log();
  EXPECT_EQ(readFile(data + "/world.json"), before);
  EXPECT_NE(log().find("Read-only file system"), std::string::npos) << log();
  EXPECT_EQ(log().find("Servidor parado"), std::string::npos) << log();
  ::umount(data.c_str());
}

TEST_F(Stop, ASecondSignalEndsTheStopAtOnce) {
  auto server = startReady();
  walk(2);
  // A request whose body never comes holds the stop for its five seconds of grace.
  Conn stuck(port);
  ASSERT_TRUE(stuck.send("POST /api/action HTTP/1.1\r\nHost: t\r\nContent-Length: 100\r\n\r\n{"));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_FALSE(server->wait(500ms)) << log();
  const auto second = Clock::now();
  ASSERT_TRUE(server->signal(SIGINT));
  EXPECT_EQ(server->wait(3s), 1) << log();
  EXPECT_LT(Clock::now() - second, 1s);
  EXPECT_DOUBLE_EQ(savedX(), 125);  // no final save
}

TEST_F(Stop, MetricsOnlyWhenAskedForAndTheyMove) {
  {
    auto server = startReady();
    EXPECT_FALSE(canConnect(9108));
    EXPECT_EQ(log().find("Métricas"), std::string::npos);
  }
  const unsigned short metricsPort = freePort();
  auto server = startReady({{"VRD_METRICS", "127.0.0.1:" + std::to_string(metricsPort)}});
  EXPECT_TRUE(logged(*server, " Métricas em 127.0.0.1:" + std::to_string(metricsPort) + "\n")) << log();
  const std::string manifests = R"(vorandel_http_requests_total{listener="public",route="manifest",status="2xx"})";
  auto scrape = [&] {
    auto r = fetch(metricsPort, "GET", "/metrics");
    return r && r->result_int() == 200 ? r->body() : std::string();
  };
  ASSERT_TRUE(fetch(port, "GET", "/api/manifest"));
  const std::string first = scrape();
  EXPECT_EQ(promtoolComplaints(first), "");
  EXPECT_EQ(sample(first, manifests), 1);
  walk(3);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(fetch(port, "GET", "/api/manifest"));
  const std::string second = scrape();
  EXPECT_EQ(sample(second, manifests), 3);
  EXPECT_EQ(sample(second, R"(vorandel_logins_total{result="registered"})"), 1);
  EXPECT_EQ(sample(second, R"(vorandel_http_requests_total{listener="public",route="action",status="2xx"})"), 3);
  EXPECT_GE(sample(second, R"(vorandel_saves_total{result="ok"})"), 1);
  EXPECT_GT(sample(second, "process_resident_memory_bytes"), 0);
}

}  // namespace
}  // namespace vrd::test
