// The world and what serves it: loaded once at start, served by the listeners and the
// loops, and stopped in order.
#pragma once
#include <memory>
#include <optional>

#include "api/background.hpp"
#include "api/server.hpp"
#include "net/service.hpp"
#include "server/keys.hpp"
#include "server/notify.hpp"
#include "server/settings.hpp"
#include "server/signals.hpp"
#include "server/upgrade.hpp"

namespace vrd::server {

// The world and any journal loaded, and whatever a process this one replaces handed
// over: its sessions and the players' memory-only fields. A fault ends the process.
std::unique_ptr<api::Server> loadWorld(const Settings& settings, const Codes& codes, const Inheritance& inherited);

// What serves, from the first listener on.
struct Serving {
  Serving(api::Server& server, const Inheritance& inherited);
  net::Service http;
  std::optional<api::Background> loops;
  Notifier notifier;
};

// The admin listener, the loops, the public listener and the optional metrics one. A
// listener that cannot start ends the process.
void startServing(Serving& s, api::Server& server, const Settings& settings);

// The orderly stop: the listeners stop accepting, the requests under way are answered,
// the loops finish their round and the last save goes through. A second stop signal cuts
// it short with status 1. The exit status.
int stopServing(Serving& s, api::Server& server, Signals& signals);

}  // namespace vrd::server
