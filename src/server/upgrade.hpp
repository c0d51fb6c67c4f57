// A binary upgrade, handing the players from one process to the next without a restart:
// the running server starts the program found at its own path, handing it the
// listening sockets (systemd's LISTEN_FDS convention, so the successor takes them
// instead of binding), the sessions over a memfd (never a file on the disk) and a socket
// on which the successor says when it serves. Connections that arrive meanwhile wait
// in the sockets' queues.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "world/status.hpp"

namespace vrd::server {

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
  int readyFd = -1;                    // where to say "serving"; -1 without a predecessor
  bool upgraded() const { return readyFd >= 0; }
};

// Fills in what the environment names. An error when it names something unusable.
Status inherit(Inheritance& out);

// Tells the predecessor that this process serves, and closes the socket.
void announceReady(Inheritance& in);

}  // namespace vrd::server
