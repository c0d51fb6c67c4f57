#include "server/serving.hpp"

#include <cstdlib>
#include <string>
#include <thread>

#include "api/backup.hpp"
#include "api/handover.hpp"
#include "api/saver.hpp"
#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/status.hpp"

namespace vrd::server {

using namespace std::chrono_literals;
using vrd::fatal;
using vrd::logLine;

namespace {

// The sessions and the memory-only fields the predecessor handed over; a failure only
// costs the players a new login.
void takeSessions(api::Server& server, const Inheritance& inherited) {
  size_t sessions = 0;
  if (Status st = api::takeOver(server, inherited.handover, sessions); !st.ok())
    logLine("Troca de binário: as sessões não vieram (" + st.message() + "); os jogadores entram de novo");
  else
    logLine("Troca de binário: " + std::to_string(sessions) + " sessões recebidas do processo anterior");
}

}  // namespace

std::unique_ptr<api::Server> loadWorld(const Settings& settings, const Codes& codes, const Inheritance& inherited) {
  std::unique_ptr<api::Server> server;
  if (Status st = api::newServer(join(settings.data, "world.json"), codes.invite, codes.admin, codes.owner, server,
                                 settings.mode, logLine);
      !st.ok())
    fatal(st.message());
  if (settings.journalLimit != 0) server->saver->setJournalLimit(settings.journalLimit);
  server->guard.setLimits(settings.limits);
  if (Status st = api::openHistory(*server, {join(settings.data, "history"), settings.historyDays}); !st.ok())
    fatal(st.message());
  if (!settings.backupDir.empty())
    if (Status st = api::openBackup(*server, settings.backupDir); !st.ok()) fatal(st.message());
  if (server->history) server->history->start([] { return now().ms; });

  // The proxies in front (deploy/nginx-tls.conf) whose X-Forwarded-For names the client
  // the login limits count; from any other peer the header is ignored.
  if (Status st = guard::TrustedProxies::parse(settings.trustedProxies, server->guard.proxies); !st.ok())
    fatal("VRD_TRUSTED_PROXY deve ser uma lista de endereços IP separados por vírgula: " + st.message());

  if (inherited.upgraded()) takeSessions(*server, inherited);
  return server;
}

Serving::Serving(api::Server& server, const Inheritance& inherited) : http(server), notifier(server.health) {
  http.inherit(inherited.sockets);
}

void startServing(Serving& s, api::Server& server, const Settings& settings) {
  net::PublicSite site{settings.web, settings.origin};
  net::AdminSite panel{[] { return env("VRD_WEB", "web"); }};
  if (Status st = s.http.listenAdmin(settings.adminAddress, std::move(panel)); !st.ok()) fatal(st.message());
  s.loops.emplace(server, logLine);
  if (Status st = s.http.listenPublic(settings.listen, std::move(site)); !st.ok()) fatal(st.message());
  logLine("Servidor em " + settings.listen);
  // Off unless asked for: the figures say more about the machine than players should know.
  if (!settings.metrics.empty()) {
    if (Status st = s.http.listenMetrics(settings.metrics); !st.ok()) fatal(st.message());
    logLine("Métricas em " + settings.metrics);
  }
}

int stopServing(Serving& s, api::Server& server, Signals& signals) {
  // A second stop signal cuts the stop short.
  std::thread([&signals] {
    for (;;) {
      const int signal = signals.next();
      if (signal == SIGUSR2) logLine("SIGUSR2 ignorado: o servidor está parando");
      if (signal == SIGTERM || signal == SIGINT) std::_Exit(1);
    }
  }).detach();
  server.health.accepting(false);
  s.notifier.stopping();
  s.http.stop(5s);
  s.loops.reset();
  // The same call as the autosave's, so the final save is whatever a save is.
  if (Status st = server.saver->saveWorld(); !st.ok()) {
    logLine(st.message());
    return 1;
  }
  logLine("Servidor parado");
  return 0;
}

}  // namespace vrd::server
