// A binary upgrade, handing the players from one process to the next without a restart:
// the running server starts the program found at its own path, handing it the
// listening sockets (systemd's LISTEN_FDS convention, so the successor takes them
// instead of binding), the sessions over a memfd (never a file on the disk) and a socket
// on which the successor says when it serves. Connections that arrive meanwhile wait
// in the sockets' queues.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "base/status.hpp"

namespace vrd::api {
struct Server;
}

namespace vrd::server {

class Signals;
struct Serving;

// This process's program file, resolved at start: an upgrade runs whatever file is at
// that path by then.
std::string programPath();

// The old process's side. Starts program with the sockets and the handover bytes and
// waits until it says it serves. On success pid names it. Otherwise (it ended, failed to
// start, stayed silent for wait, or cancelled() turned true) the error says why, and the
// successor, if still there, has been killed and reaped.
Status startSuccessor(const std::string& program, const std::vector<std::pair<std::string, int>>& sockets,
                      std::string_view handover, std::chrono::milliseconds wait, const std::function<bool()>& cancelled,
                      pid_t& pid);

// The new process's side: what its predecessor passed, taken out of the environment so
// that nothing started later inherits it.
struct Inheritance {
  std::map<std::string, int> sockets;  // listening sockets by name
  std::string handover;                // the handover's bytes
  Fd ready;                            // where to say "serving"; none without a predecessor
  bool upgraded() const { return ready.valid(); }
};

// Fills in what the environment names. An error when it names something unusable.
Status inherit(Inheritance& out);

// Tells the predecessor that this process serves, and closes the socket.
void announceReady(Inheritance& in);

// Where an upgrade stands.
enum class UpgradeState : uint8_t {
  Idle,        // none started yet
  Running,     // pausing, saving, starting the successor and waiting for it
  CallingOff,  // a stop came while running: the successor is ended, serving does not resume
  Failed,      // ended without handing over; serving again unless it was called off
  HandedOver,  // the successor serves: this process closes its sockets and exits
};

// One binary upgrade on a thread of its own, so that the main thread still hears a stop.
class Upgrade {
 public:
  Upgrade(Serving& s, api::Server& server, std::chrono::seconds wait, std::string program, Signals& signals)
      : s_(s), server_(server), wait_(wait), program_(std::move(program)), signals_(signals) {}
  ~Upgrade() { callOff(); }
  Upgrade(const Upgrade&) = delete;
  Upgrade& operator=(const Upgrade&) = delete;

  bool underWay() const { return thread_.joinable(); }
  // Whether the last upgrade handed the players over, once it has ended.
  bool handedOver();
  void start();
  // A stop came: the new process, if not yet serving, is ended, and this one does not
  // resume serving.
  void callOff();

 private:
  // Pauses, saves and starts the successor; whether it serves now.
  bool attempt();
  bool calledOff() const { return state_.load() == UpgradeState::CallingOff; }

  Serving& s_;
  api::Server& server_;
  const std::chrono::seconds wait_;
  const std::string program_;
  Signals& signals_;
  std::thread thread_;
  std::atomic<UpgradeState> state_{UpgradeState::Idle};
};

}  // namespace vrd::server
