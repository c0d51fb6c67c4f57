// The real server binary on a scratch data directory and a free public port.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "api/accounts.hpp"
#include "net/http_client.hpp"
#include "net/temp_dir.hpp"
#include "process.hpp"
#include "world/world.hpp"

namespace vrd::test {

constexpr unsigned short kAdminPort = 8788;
// The invite code of every server a test starts with VRD_INVITE set to it.
constexpr const char* kInvite = "invite-for-tests";

// Logs in, registering with the tests' invite when the name is new; the session token,
// empty when the login is refused or the server cannot be reached. Each name comes from
// an address of its own (through the trusted proxy the servers of these tests name), so
// that the limit of new accounts per address leaves the tests' players alone.
inline std::string loginToken(unsigned short port, const std::string& name, const std::string& password = "password1") {
  const size_t h = std::hash<std::string>{}(name);
  const std::string from =
      "10." + std::to_string(h % 250) + "." + std::to_string(h / 250 % 250) + "." + std::to_string(h / 62500 % 250 + 1);
  auto rs = fetch(port, "POST", "/api/login", {{"X-Forwarded-For", from}},
                  R"({"name":")" + name + R"(","password":")" + password + R"(","code":")" + kInvite + "\"}");
  if (!rs || rs->result_int() != 200) return {};
  return rs->body().substr(rs->body().find("\"token\":\"") + 9, 48);
}

// An account that logs in with the password and can afford a great many draws.
inline Player& richPlayer(DB& db, const std::string& name, const std::string& password) {
  Player& p = db.Players[name];
  p.Name = name;
  p.Salt = "salt-" + name;
  p.Hash = api::digest(password, p.Salt);
  p.Coins = 1'000'000'000;
  p.HP = 100;
  return p;
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* b = std::getenv("VRD_SERVER_BIN");
    if (!b) GTEST_SKIP() << "VRD_SERVER_BIN is not set";
    bin = b;
    // The admin port is fixed: wait out a server that another test left behind.
    for (int i = 0; i < 100; ++i) {
      int fd = holdPort(kAdminPort);
      if (fd >= 0) {
        ::close(fd);
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "port 8788 stays taken";
  }

  // Starts the server on the scratch directory; extra settings override the defaults.
  std::unique_ptr<Process> start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = {{"VRD_DATA", data},
                                              {"VRD_WEB", tmp / "web"},
                                              {"VRD_LISTEN", "127.0.0.1:" + std::to_string(port)},
                                              {"VRD_TRUSTED_PROXY", "127.0.0.1"}};
    for (auto& [k, v] : extra) env[k] = v;
    return std::make_unique<Process>(bin, env, tmp / "stdout", tmp / "stderr", user);
  }

  // Starts the server with the tests' invite and waits until it serves.
  std::unique_ptr<Process> startReady(std::map<std::string, std::string> extra = {}) {
    extra["VRD_INVITE"] = kInvite;
    auto server = start(extra);
    EXPECT_TRUE(ready(*server)) << log();
    return server;
  }

  // True once the public listener accepts and the start has been logged; false when the
  // process ended first.
  bool ready(Process& p) { return logged(p, " Servidor em ") && canConnect(port); }

  // True once the log holds the text; false when the process ended first or five seconds
  // passed. Lines come after the listener they announce, so a test waits for them.
  bool logged(Process& p, const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      if (log().find(text) != std::string::npos) return true;
      if (!p.running()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string log() const { return readFile(tmp / "stderr"); }

  std::string bin;
  TempDir tmp;
  unsigned short port = freePort();
  std::string data = tmp / "data";
  std::optional<uid_t> user;  // the server's user, when not this process's
};

}  // namespace vrd::test
