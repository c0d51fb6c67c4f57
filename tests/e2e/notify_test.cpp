// What a service manager hears from the real server over its notify socket (readiness,
// the watchdog at its interval, the stop), and what a supervisor reads on the metrics
// listener's /healthz and /readyz.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "live_server.hpp"
#include "net/http_client.hpp"

namespace vrd::test {
namespace {

// A datagram socket standing in for the manager's.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }

  // The next message, empty when none came within the timeout.
  std::string next(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
    }
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

using Notify = Server;

TEST_F(Notify, ReadyThenWatchdogAtItsIntervalThenStoppingAndHealthOnTheMetricsListener) {
  NotifySocket manager(tmp / "notify");
  ASSERT_TRUE(manager.bound());
  const unsigned short metricsPort = freePort();
  auto server = start({{"NOTIFY_SOCKET", tmp / "notify"},
                       {"WATCHDOG_USEC", "200000"},
                       {"VRD_INVITE", kInvite},
                       {"VRD_METRICS", "127.0.0.1:" + std::to_string(metricsPort)}});
  const std::string first = manager.next(10s);
  ASSERT_EQ(first, "READY=1") << log();
  // By then the world is loaded and every listener answers.
  EXPECT_TRUE(canConnect(port));
  EXPECT_TRUE(canConnect(metricsPort));

  for (const char* path : {"/healthz", "/readyz"}) {
    auto r = fetch(metricsPort, "GET", path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->result(), http::status::ok) << path << r->body();
    EXPECT_EQ(r->body(), "ok\n");
  }

  // Twice per 200 ms interval: about ten in a second, never none for long.
  const auto from = Clock::now();
  int pings = 0;
  while (Clock::now() - from < 1s) {
    const std::string m = manager.next(300ms);
    ASSERT_EQ(m, "WATCHDOG=1") << pings << log();
    ++pings;
  }
  EXPECT_GE(pings, 6);
  EXPECT_LE(pings, 14);

  ASSERT_TRUE(server->signal(SIGTERM));
  std::string m;
  do m = manager.next(5s);
  while (m == "WATCHDOG=1");
  EXPECT_EQ(m, "STOPPING=1") << log();
  EXPECT_EQ(server->wait(10s), 0) << log();
  EXPECT_EQ(manager.next(200ms), "");  // nothing after the stop
}

TEST_F(Notify, WithoutANotifySocketTheServerRunsAndStops) {
  // A watchdog interval alone, no socket to send to.
  auto server = start({{"WATCHDOG_USEC", "100000"}, {"NOTIFY_SOCKET", ""}});
  ASSERT_TRUE(ready(*server)) << log();
  ASSERT_TRUE(server->signal(SIGTERM));
  EXPECT_EQ(server->wait(10s), 0) << log();
}

// After an upgrade the new process names itself the main one, with its readiness, and
// keeps the watchdog; the old one leaves without a word.
TEST_F(Notify, AnUpgradeHandsTheMainPidAndTheWatchdogToTheNewProcess) {
  adoptOrphans();
  NotifySocket manager(tmp / "notify");
  ASSERT_TRUE(manager.bound());
  auto old = start({{"NOTIFY_SOCKET", tmp / "notify"}, {"WATCHDOG_USEC", "400000"}});
  ASSERT_EQ(manager.next(10s), "READY=1") << log();
  ASSERT_TRUE(old->signal(SIGUSR2));
  auto next = handedTo([this] { return log(); });
  ASSERT_TRUE(next) << log();
  std::string m;
  do m = manager.next(10s);
  while (m == "WATCHDOG=1");
  EXPECT_EQ(m, "MAINPID=" + std::to_string(next->pid()) + "\nREADY=1") << log();
  EXPECT_EQ(old->wait(10s), 0) << log();
  EXPECT_EQ(manager.next(1s), "WATCHDOG=1") << log();
  ASSERT_TRUE(next->signal(SIGTERM));
  do m = manager.next(5s);
  while (m == "WATCHDOG=1");
  EXPECT_EQ(m, "STOPPING=1") << log();
  EXPECT_EQ(next->wait(10s), 0) << log();
}

}  // namespace
}  // namespace vrd::test
