// The game server's entry point: settings, key files, the world, the admin listener, the
// two background loops, the public listener and the optional metrics listener, in that
// order. The admin listener's address is a setting so that several worlds can share a
// host, but it only ever takes a loopback address. SIGTERM or SIGINT stops it in order:
// the listeners stop accepting, the requests under way are answered (for at most 5 s),
// the loops finish their round, and one last save goes through the same path as every
// other; exit status 0, or 1 when that save fails. A second signal during the stop ends
// the process at once with status 1. A fatal error at start or in a listener ends it at
// once, without a save. A service manager hears of readiness, the creature loop's health
// and the stop (server/notify.hpp). SIGUSR2, which asks for a binary upgrade, is not
// served yet: it is logged and ignored rather than left to end the process unsaved.
//
// Locking: every task that touches the world (request handlers, the creature tick, the
// autosave) holds the server's one mutex for its whole turn; see api/server.hpp.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "api/background.hpp"
#include "api/server.hpp"
#include "net/log.hpp"
#include "net/loopback.hpp"
#include "net/service.hpp"
#include "server/notify.hpp"
#include "store/fs.hpp"
#include "world/random.hpp"
#include "world/status.hpp"

namespace {

using namespace std::chrono_literals;
using vrd::net::fatal;
using vrd::net::logLine;

// A setting: the variable's value when it is set and not empty, else the default.
std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string join(const std::string& dir, const char* file) {
  return (std::filesystem::path(dir) / file).lexically_normal().string();
}

// Creates the directory and its missing parents, owner only. An existing one is fine.
vrd::Status makeDirs(const std::string& dir) {
  std::string prefix;
  size_t i = 0;
  while (i <= dir.size()) {
    size_t slash = dir.find('/', i);
    if (slash == std::string::npos) slash = dir.size();
    prefix = dir.substr(0, slash);
    i = slash + 1;
    if (prefix.empty() || prefix == "." || prefix == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    struct stat st;
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return vrd::Status::error("mkdir " + prefix + ": " + std::strerror(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

// White space at both ends, as Unicode defines it.
std::string_view trimSpace(std::string_view s) {
  auto spaceAt = [](std::string_view t, bool front) -> size_t {
    static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                 "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
                                                 "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (t.empty()) return 0;
    char c = front ? t.front() : t.back();
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (std::string_view w : kWide)
      if (front ? t.starts_with(w) : t.ends_with(w)) return w.size();
    return 0;
  };
  while (size_t n = spaceAt(s, true)) s.remove_prefix(n);
  while (size_t n = spaceAt(s, false)) s.remove_suffix(n);
  return s;
}

// A key file's key: its trimmed content when that holds at least 32 bytes, otherwise a
// fresh identifier written over it (owner only, no line end). A key file that is there but
// cannot be read, or one that cannot be written, ends the process: the server must not
// replace a key it could not see, nor run with a key nobody can read.
std::string secret(const std::string& path, vrd::Random& rnd) {
  std::string text;
  if (vrd::Status st = vrd::store::systemFiles().read(path, text); st.ok()) {
    if (std::string_view key = trimSpace(text); key.size() >= 32) return std::string(key);
  } else if (!st.isNotFound()) {
    fatal(st.message());
  }
  std::string key = vrd::uid(rnd);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fatal("open " + path + ": " + std::strerror(errno));
  ssize_t n = ::write(fd, key.data(), key.size());
  int err = n == static_cast<ssize_t>(key.size()) ? 0 : n < 0 ? errno : EIO;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) fatal("write " + path + ": " + std::strerror(err));
  return key;
}

// SIGTERM, SIGINT and SIGUSR2, blocked before any thread starts so that every thread
// inherits the mask and only the main thread's sigwait ever sees them.
sigset_t blockSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return set;
}

// Returns on a stop signal. An upgrade request is answered with a log line: its default
// action would end the process without the final save.
void awaitStop(const sigset_t& set) {
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) continue;
    if (signal != SIGUSR2) return;
    logLine("SIGUSR2 ignorado: esta versão não troca de binário em funcionamento");
  }
}

// Start-up, serving until a stop signal, and the orderly stop; the exit status.
int run() {
  const sigset_t signals = blockSignals();
  // Checked before anything is written: a wrong address stops a start that would
  // otherwise open the panel's API to the network.
  const std::string adminAddress = env("VRD_ADMIN_LISTEN", vrd::net::kAdminAddress);
  if (!vrd::net::loopbackAddress(adminAddress))
    fatal("VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"" + adminAddress +
          "\"");
  const std::string data = env("VRD_DATA", "data");
  if (vrd::Status st = makeDirs(data); !st.ok()) fatal(st.message());

  vrd::SystemRandom rnd;
  const std::string adminPath = join(data, "admin.key");
  const std::string ownerPath = join(data, "owner.key");
  const std::string invitePath = join(data, "invite.key");
  const std::string admin = secret(adminPath, rnd);
  const std::string owner = secret(ownerPath, rnd);
  // A short invite variable is taken for a mistake, not for a code.
  std::string invite = env("VRD_INVITE", "");
  const bool inviteFromEnv = invite.size() > 5;
  if (!inviteFromEnv) invite = secret(invitePath, rnd);

  // How saves reach the disk: the whole world file each time, or a journal beside it.
  const std::string saveSetting = env("VRD_SAVE", "world");
  if (saveSetting != "world" && saveSetting != "journal")
    fatal("VRD_SAVE deve ser world ou journal, não \"" + saveSetting + "\"");
  const auto mode = saveSetting == "journal" ? vrd::api::SaveMode::Journal : vrd::api::SaveMode::World;

  // The journal's size that starts a fold before the periodic one; mostly for tests.
  uint64_t journalLimit = 0;
  if (const std::string limit = env("VRD_JOURNAL_LIMIT", ""); !limit.empty()) {
    auto [end, error] = std::from_chars(limit.data(), limit.data() + limit.size(), journalLimit);
    if (error != std::errc{} || end != limit.data() + limit.size() || journalLimit == 0)
      fatal("VRD_JOURNAL_LIMIT deve ser um número de bytes, não \"" + limit + "\"");
  }

  std::unique_ptr<vrd::api::Server> server;
  if (vrd::Status st = vrd::api::newServer(join(data, "world.json"), invite, admin, owner, server, mode, logLine);
      !st.ok())
    fatal(st.message());
  if (journalLimit != 0) server->store->setLimit(journalLimit);

  // The proxies in front (deploy/nginx-tls.conf) whose X-Forwarded-For names the client
  // the login limits count; from any other peer the header is ignored.
  const std::string proxies = env("VRD_TRUSTED_PROXY", "");
  if (vrd::Status st = vrd::api::TrustedProxies::parse(proxies, server->guard.proxies); !st.ok())
    fatal("VRD_TRUSTED_PROXY deve ser uma lista de endereços IP separados por vírgula: " + st.message());

  // Where the codes are, never the codes.
  logLine("Painel admin em http://" + adminAddress + "; chave admin em " + adminPath + "; código do proprietário em " +
          ownerPath + "; convite em " + (inviteFromEnv ? "VRD_INVITE" : invitePath));

  vrd::net::PublicSite site{env("VRD_WEB", "web"), env("VRD_ORIGIN", "")};
  vrd::net::AdminSite panel{[] { return env("VRD_WEB", "web"); }};

  vrd::net::Service http(*server);
  if (vrd::Status st = http.listenAdmin(adminAddress, std::move(panel)); !st.ok()) fatal(st.message());

  vrd::api::Background loops(*server, logLine);

  const std::string address = env("VRD_LISTEN", "0.0.0.0:8787");
  if (vrd::Status st = http.listenPublic(address, std::move(site)); !st.ok()) fatal(st.message());
  logLine("Servidor em " + address);
  // Off unless asked for: the figures say more about the machine than players should know.
  if (const std::string metrics = env("VRD_METRICS", ""); !metrics.empty()) {
    if (vrd::Status st = http.listenMetrics(metrics); !st.ok()) fatal(st.message());
    logLine("Métricas em " + metrics);
  }
  // The world and any journal are loaded and every listener serves.
  server->health.accepting(true);
  vrd::server::Notifier notifier(server->health);
  notifier.ready();

  // Serving goes on in the service's threads until a stop signal; a second one cuts the
  // stop short.
  awaitStop(signals);
  std::thread([signals] {
    awaitStop(signals);
    std::_Exit(1);
  }).detach();
  server->health.accepting(false);
  notifier.stopping();
  http.stop(5s);
  loops.stop();
  // The same call as the autosave's, so the final save is whatever a save is.
  if (vrd::Status st = vrd::api::saveWorld(*server); !st.ok()) {
    logLine(st.message());
    return 1;
  }
  logLine("Servidor parado");
  return 0;
}

}  // namespace

// Nothing thrown ever leaves the process unlogged: a fault of start-up (or, were one to
// come, of the stop) becomes one log line and status 1. Serving catches its own.
int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    fatal(std::string("erro fatal: ") + e.what());
  } catch (...) {
    fatal("erro fatal: exceção desconhecida");
  }
}
