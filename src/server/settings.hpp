// The server's settings, each an environment variable: every one read and checked before
// anything is written, so that a wrong one ends the start with a line naming it. A wrong
// admin address above all, which would open the panel's API to the network.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "api/server.hpp"
#include "base/status.hpp"
#include "guard/throttle.hpp"

namespace vrd::server {

// A variable's value; empty when it is not set.
using Lookup = std::function<std::string(std::string_view)>;

// The process environment's value of a variable, empty when it is not set.
std::string fromEnvironment(std::string_view name);

// A setting: the variable's value when it is set and not empty, else the default.
std::string env(const char* name, const std::string& fallback);

struct Settings {
  std::string adminAddress;
  std::string data;
  api::SaveMode mode = api::SaveMode::World;
  uint64_t journalLimit = 0;  // 0: the store's own
  std::chrono::seconds upgradeWait{60};
  std::string listen;
  std::string metrics;  // empty: no metrics listener
  guard::ThrottleLimits limits;
  int64_t historyDays = 7;  // 0: no history
  std::string backupDir;    // empty: no backup
  // Read here, checked where they are used.
  std::string invite;          // empty or short: the invite's key file instead
  std::string trustedProxies;  // empty: none
  std::string web, origin;     // the public site's directory and browser origin
};

// Every setting from lookup, with the defaults for those not set; the first wrong one is
// an error naming its variable.
Status readSettings(const Lookup& lookup, Settings& out);

}  // namespace vrd::server
