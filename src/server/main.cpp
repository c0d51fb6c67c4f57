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
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "api/background.hpp"
#include "api/backup.hpp"
#include "api/handover.hpp"
#include "api/limit_settings.hpp"
#include "api/server.hpp"
#include "net/log.hpp"
#include "net/loopback.hpp"
#include "net/service.hpp"
#include "server/allocator.hpp"
#include "server/notify.hpp"
#include "server/upgrade.hpp"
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
  vrd::Status written = vrd::store::writeAll(fd, key, path);
  if (::close(fd) != 0 && written.ok()) written = vrd::Status::error("close " + path + ": " + std::strerror(errno));
  if (!written.ok()) fatal(written.message());
  return key;
}

// A setting that is a positive whole number (or zero, where zero is allowed, up to most),
// or the default when it is not set.
uint64_t count(const char* name, uint64_t fallback, const char* unit, bool zero = false, uint64_t most = UINT64_MAX) {
  const std::string text = env(name, "");
  if (text.empty()) return fallback;
  uint64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || (n == 0 && !zero) || n > most)
    fatal(std::string(name) + " deve ser um número de " + unit + ", não \"" + text + "\"");
  return n;
}

struct Settings {
  std::string adminAddress;
  std::string data;
  vrd::api::SaveMode mode = vrd::api::SaveMode::World;
  uint64_t journalLimit = 0;  // 0: the store's own
  std::chrono::seconds upgradeWait{60};
  std::string listen;
  std::string metrics;  // empty: no metrics listener
  vrd::api::ThrottleLimits limits;
  int64_t historyDays = 7;  // 0: no history
  std::string backupDir;    // empty: no backup
};

// Every setting read and checked before anything is written: a wrong one ends the
// process. A wrong admin address above all, which would open the panel's API to the
// network.
Settings readSettings() {
  Settings s;
  s.adminAddress = env("VRD_ADMIN_LISTEN", vrd::net::kAdminAddress);
  if (!vrd::net::loopbackAddress(s.adminAddress))
    fatal("VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"" +
          s.adminAddress + "\"");
  s.data = env("VRD_DATA", "data");
  // How saves reach the disk: the whole world file each time, or a journal beside it.
  const std::string save = env("VRD_SAVE", "world");
  if (save != "world" && save != "journal") fatal("VRD_SAVE deve ser world ou journal, não \"" + save + "\"");
  s.mode = save == "journal" ? vrd::api::SaveMode::Journal : vrd::api::SaveMode::World;
  // The journal's size that starts a fold before the periodic one; mostly for tests.
  s.journalLimit = count("VRD_JOURNAL_LIMIT", 0, "bytes");
  // How long an upgrade waits for the new process to serve.
  s.upgradeWait = std::chrono::seconds(count("VRD_UPGRADE_WAIT", 60, "segundos"));
  s.listen = env("VRD_LISTEN", "0.0.0.0:8787");
  s.metrics = env("VRD_METRICS", "");
  // The login limits (api/limit_settings.hpp), each a variable of its own.
  if (vrd::Status st =
          vrd::api::readLimits([](std::string_view name) { return env(std::string(name).c_str(), ""); }, s.limits);
      !st.ok())
    fatal(st.message());
  // How many days of saved changes history keeps; 0 keeps none.
  s.historyDays = static_cast<int64_t>(count("VRD_HISTORY_DAYS", 7, "dias", true, 36500));
  // Another disk's directory, kept never more than a second behind the world.
  s.backupDir = env("VRD_BACKUP_DIR", "");
  if (!s.backupDir.empty() && s.historyDays == 0)
    fatal("VRD_BACKUP_DIR precisa do histórico: VRD_HISTORY_DAYS deve ser maior que 0");
  return s;
}

// The three codes, each from its key file (made at the first start), the invite
// possibly from its variable.
struct Codes {
  std::string admin, owner, invite;
  std::string adminPath, ownerPath, inviteSource;
};

Codes readCodes(const std::string& data) {
  vrd::SystemRandom rnd;
  Codes c;
  c.adminPath = join(data, "admin.key");
  c.ownerPath = join(data, "owner.key");
  c.admin = secret(c.adminPath, rnd);
  c.owner = secret(c.ownerPath, rnd);
  // A short invite variable is taken for a mistake, not for a code.
  c.invite = env("VRD_INVITE", "");
  c.inviteSource = "VRD_INVITE";
  if (c.invite.size() <= 5) {
    c.inviteSource = join(data, "invite.key");
    c.invite = secret(c.inviteSource, rnd);
  }
  return c;
}

// The world and any journal loaded, and whatever a process this one replaces handed
// over: its sessions and the players' memory-only fields.
std::unique_ptr<vrd::api::Server> loadWorld(const Settings& settings, const Codes& codes,
                                            const vrd::server::Inheritance& inherited) {
  std::unique_ptr<vrd::api::Server> server;
  if (vrd::Status st = vrd::api::newServer(join(settings.data, "world.json"), codes.invite, codes.admin, codes.owner,
                                           server, settings.mode, logLine);
      !st.ok())
    fatal(st.message());
  if (settings.journalLimit != 0) server->store->setLimit(settings.journalLimit);
  server->guard.setLimits(settings.limits);
  if (vrd::Status st = vrd::api::openHistory(*server, {join(settings.data, "history"), settings.historyDays}); !st.ok())
    fatal(st.message());
  if (!settings.backupDir.empty())
    if (vrd::Status st = vrd::api::openBackup(*server, settings.backupDir); !st.ok()) fatal(st.message());
  if (server->history) server->history->start([] { return vrd::now().ms; });

  // The proxies in front (deploy/nginx-tls.conf) whose X-Forwarded-For names the client
  // the login limits count; from any other peer the header is ignored.
  if (vrd::Status st = vrd::api::TrustedProxies::parse(env("VRD_TRUSTED_PROXY", ""), server->guard.proxies); !st.ok())
    fatal("VRD_TRUSTED_PROXY deve ser uma lista de endereços IP separados por vírgula: " + st.message());

  if (inherited.upgraded()) {
    size_t sessions = 0;
    if (vrd::Status st = vrd::api::takeOver(*server, inherited.handover, sessions); !st.ok())
      logLine("Troca de binário: as sessões não vieram (" + st.message() + "); os jogadores entram de novo");
    else
      logLine("Troca de binário: " + std::to_string(sessions) + " sessões recebidas do processo anterior");
  }
  return server;
}

// What serves, from the first listener on.
struct Serving {
  Serving(vrd::api::Server& server, const vrd::server::Inheritance& inherited) : http(server), notifier(server.health) {
    http.inherit(inherited.sockets);
  }
  vrd::net::Service http;
  std::optional<vrd::api::Background> loops;
  vrd::server::Notifier notifier;
};

// The admin listener, the loops, the public listener and the optional metrics one.
void startServing(Serving& s, vrd::api::Server& server, const Settings& settings) {
  vrd::net::PublicSite site{env("VRD_WEB", "web"), env("VRD_ORIGIN", "")};
  vrd::net::AdminSite panel{[] { return env("VRD_WEB", "web"); }};
  if (vrd::Status st = s.http.listenAdmin(settings.adminAddress, std::move(panel)); !st.ok()) fatal(st.message());
  s.loops.emplace(server, logLine);
  if (vrd::Status st = s.http.listenPublic(settings.listen, std::move(site)); !st.ok()) fatal(st.message());
  logLine("Servidor em " + settings.listen);
  // Off unless asked for: the figures say more about the machine than players should know.
  if (!settings.metrics.empty()) {
    if (vrd::Status st = s.http.listenMetrics(settings.metrics); !st.ok()) fatal(st.message());
    logLine("Métricas em " + settings.metrics);
  }
}

// SIGTERM, SIGINT and SIGUSR2, blocked before any thread starts so that every thread
// inherits the mask, and read from a descriptor by whoever waits for them; wake() ends
// a wait from another thread.
class Signals {
 public:
  Signals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGINT, SIGUSR2}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    signals_ = ::signalfd(-1, &set_, SFD_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signals_ < 0 || wake_ < 0) fatal(std::string("signalfd: ") + std::strerror(errno));
  }
  Signals(const Signals&) = delete;
  Signals& operator=(const Signals&) = delete;

  // The next signal; 0 when woken.
  int next() {
    for (;;) {
      pollfd fds[] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t n;
        if (::read(wake_, &n, sizeof n) == sizeof n) return 0;
      }
      signalfd_siginfo info;
      if ((fds[0].revents & POLLIN) && ::read(signals_, &info, sizeof info) == sizeof info)
        return static_cast<int>(info.ssi_signo);
    }
  }

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  sigset_t set_;
  int signals_ = -1, wake_ = -1;
};

// One binary upgrade on a thread of its own, so that the main thread still hears a stop.
class Upgrade {
 public:
  Upgrade(Serving& s, vrd::api::Server& server, const Settings& settings, std::string program, Signals& signals)
      : s_(s), server_(server), settings_(settings), program_(std::move(program)), signals_(signals) {}
  ~Upgrade() { callOff(); }

  bool underWay() const { return thread_.joinable(); }
  // Whether the last upgrade handed the players over, once it has ended.
  bool handedOver() {
    if (thread_.joinable() && done_) thread_.join();
    return handedOver_;
  }

  void start() {
    done_ = false;
    thread_ = std::thread([this] {
      handedOver_ = run();
      done_ = true;
      signals_.wake();
    });
  }

  // A stop came: the new process, if not yet serving, is ended, and this one does not
  // resume serving.
  void callOff() {
    cancelled_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool run() {
    logLine("Troca de binário: pausando para entregar os jogadores a " + program_);
    server_.health.accepting(false);
    s_.http.pause(5s);
    s_.loops.reset();
    vrd::Status st = vrd::api::handFilesOver(server_);
    pid_t pid = -1;
    if (st.ok())
      st = vrd::server::startSuccessor(
          program_, s_.http.sockets(), vrd::api::handOver(server_), settings_.upgradeWait,
          [this] { return cancelled_.load(); }, pid);
    if (st.ok()) {
      logLine("Troca de binário: o processo " + std::to_string(pid) + " serve agora; este sai");
      s_.notifier.handedOver();
      return true;
    }
    logLine("Troca de binário cancelada: " + st.message() + (cancelled_ ? "" : "; este processo continua servindo"));
    vrd::api::takeFilesBack(server_);
    if (!cancelled_) {
      s_.loops.emplace(server_, logLine);
      s_.http.resume();
      server_.health.accepting(true);
    }
    return false;
  }

  Serving& s_;
  vrd::api::Server& server_;
  const Settings& settings_;
  const std::string program_;
  Signals& signals_;
  std::thread thread_;
  std::atomic<bool> done_{false}, cancelled_{false}, handedOver_{false};
};

enum class Ending { Stop, HandedOver };

// Serves until a stop signal, or until an upgrade has handed the players over.
Ending awaitEnding(Signals& signals, Upgrade& upgrade) {
  for (;;) {
    const int signal = signals.next();
    if (upgrade.handedOver()) return Ending::HandedOver;
    if (signal == SIGUSR2) {
      if (upgrade.underWay())
        logLine("SIGUSR2 ignorado: uma troca de binário já está em curso");
      else
        upgrade.start();
    } else if (signal != 0) {
      upgrade.callOff();
      return upgrade.handedOver() ? Ending::HandedOver : Ending::Stop;
    }
  }
}

// The orderly stop; the exit status.
int stop(Serving& s, vrd::api::Server& server, Signals& signals) {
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
  if (vrd::Status st = vrd::api::saveWorld(server); !st.ok()) {
    logLine(st.message());
    return 1;
  }
  logLine("Servidor parado");
  return 0;
}

// Start-up, serving until a stop signal or an upgrade, and the end; the exit status.
int run() {
  Signals signals;
  const std::string program = vrd::server::programPath();
  vrd::server::Inheritance inherited;
  if (vrd::Status st = vrd::server::inherit(inherited); !st.ok()) fatal(st.message());
  const Settings settings = readSettings();
  if (vrd::Status st = makeDirs(settings.data); !st.ok()) fatal(st.message());
  const Codes codes = readCodes(settings.data);
  std::unique_ptr<vrd::api::Server> server = loadWorld(settings, codes, inherited);
  // Where the codes are, never the codes.
  logLine("Painel admin em http://" + settings.adminAddress + "; chave admin em " + codes.adminPath +
          "; código do proprietário em " + codes.ownerPath + "; convite em " + codes.inviteSource);

  // The backup's first copy begins now, beside the start of serving.
  std::optional<vrd::api::BackupLoop> backups;
  if (server->backup) backups.emplace(*server);

  Serving serving(*server, inherited);
  startServing(serving, *server, settings);
  // The world and any journal are loaded and every listener serves.
  server->health.accepting(true);
  serving.notifier.ready(inherited.upgraded());
  vrd::server::announceReady(inherited);

  Upgrade upgrade(serving, *server, settings, program, signals);
  if (awaitEnding(signals, upgrade) == Ending::HandedOver) {
    // The files are the new process's now: no save, only the sockets closed.
    serving.http.stop(0s);
    return 0;
  }
  return stop(serving, *server, signals);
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
