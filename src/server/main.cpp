// The game server's entry point: settings, key files, the world, the admin listener, the
// two background loops, the public listener and the optional metrics listener, in that
// order. The admin listener's address is a setting so that several worlds can share a
// host, but it only ever takes a loopback address. SIGTERM or SIGINT stops it in order:
// the listeners stop accepting, the requests under way are answered (for at most 5 s),
// the loops finish their round, and one last save goes through the same path as every
// other; exit status 0, or 1 when that save fails. A second signal during the stop ends
// the process at once with status 1. A fatal error at start or in a listener ends it at
// once, without a save. A service manager hears of readiness, the creature loop's health
// and the stop (server/notify.hpp).
//
// SIGUSR2 upgrades the binary without logging anyone out (server/upgrade.hpp): serving
// pauses (new connections wait in the listening sockets' queues), the requests under way
// are answered, the loops stop and the world is saved; then the program at this
// process's path starts with the sockets and the sessions, and once it serves this
// process exits 0 without touching the files again. Should it fail to serve within
// VRD_UPGRADE_WAIT seconds (60), this process serves on as before. Nothing is answered
// between the save and the hand-over, so nothing answered can be lost by it. A stop
// during an upgrade calls the upgrade off and stops as usual.
//
// Locking: every task that touches the world (request handlers, the creature tick, the
// autosave) holds the server's one mutex for its whole turn; see api/server.hpp.
//
// The pieces: settings (server/settings.hpp), the data directory and key files
// (server/keys.hpp), the signals (server/signals.hpp), the world and what serves it
// (server/serving.hpp), the upgrade (server/upgrade.hpp).
#include <signal.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "api/backup.hpp"
#include "api/server.hpp"
#include "base/log.hpp"
#include "base/status.hpp"
#include "server/allocator.hpp"
#include "server/keys.hpp"
#include "server/serving.hpp"
#include "server/settings.hpp"
#include "server/signals.hpp"
#include "server/upgrade.hpp"

namespace {

using namespace std::chrono_literals;
using namespace vrd::server;
using vrd::fatal;
using vrd::logLine;

// What a predecessor handed over, if any.
Inheritance takeInheritance() {
  Inheritance inherited;
  if (vrd::Status st = inherit(inherited); !st.ok()) fatal(st.message());
  return inherited;
}

// Every setting, checked before anything is written.
Settings loadSettings() {
  Settings s;
  if (vrd::Status st = readSettings(fromEnvironment, s); !st.ok()) fatal(st.message());
  return s;
}

// The data directory, and the codes from its key files.
Codes openKeys(const Settings& settings) {
  if (vrd::Status st = makeDataDir(settings.data); !st.ok()) fatal(st.message());
  return readCodes(settings.data, settings.invite);
}

// Where the codes are, never the codes.
void logPlaces(const Settings& settings, const Codes& codes) {
  logLine("Painel admin em http://" + settings.adminAddress + "; chave admin em " + codes.adminPath +
          "; código do proprietário em " + codes.ownerPath + "; convite em " + codes.inviteSource);
}

// The world and any journal are loaded and every listener serves.
void announce(vrd::api::Server& server, Serving& serving, Inheritance& inherited) {
  server.health.accepting(true);
  serving.notifier.ready(inherited.upgraded());
  announceReady(inherited);
}

enum class Outcome { Stop, HandedOver };

// Serves until a stop signal, or until an upgrade has handed the players over.
Outcome awaitEnding(Signals& signals, Upgrade& upgrade) {
  for (;;) {
    const int signal = signals.next();
    if (upgrade.handedOver()) return Outcome::HandedOver;
    if (signal == SIGUSR2) {
      if (upgrade.underWay())
        logLine("SIGUSR2 ignorado: uma troca de binário já está em curso");
      else
        upgrade.start();
    } else if (signal != 0) {
      upgrade.callOff();
      return upgrade.handedOver() ? Outcome::HandedOver : Outcome::Stop;
    }
  }
}

// Start-up, serving until a stop signal or an upgrade, and the end; the exit status.
int run() {
  Signals signals;
  const std::string program = programPath();
  Inheritance inherited = takeInheritance();
  const Settings settings = loadSettings();
  const Codes codes = openKeys(settings);
  std::unique_ptr<vrd::api::Server> server = loadWorld(settings, codes, inherited);
  logPlaces(settings, codes);

  // The backup's first copy begins now, beside the start of serving.
  std::optional<vrd::api::BackupLoop> backups;
  if (server->backup) backups.emplace(*server);

  Serving serving(*server, inherited);
  startServing(serving, *server, settings);
  announce(*server, serving, inherited);

  Upgrade upgrade(serving, *server, settings.upgradeWait, program, signals);
  if (awaitEnding(signals, upgrade) == Outcome::HandedOver) {
    // The files are the new process's now: no save, only the sockets closed.
    serving.http.stop(0s);
    return 0;
  }
  return stopServing(serving, *server, signals);
}

}  // namespace

// Nothing thrown ever leaves the process unlogged: a fault of start-up (or, were one to
// come, of the stop) becomes one log line and status 1. Serving catches its own.
int main() {
  vrd::server::tuneAllocator();
  try {
    return run();
  } catch (const std::exception& e) {
    fatal(std::string("erro fatal: ") + e.what());
  } catch (...) {
    fatal("erro fatal: exceção desconhecida");
  }
}
