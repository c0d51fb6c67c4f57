// The game server's entry point: settings, key files, the world, the two listeners and
// the two background loops, in that order. There is no orderly stop: the process ends
// on a fatal error or when it is killed, and what changed since the last save is lost.
//
// Locking: every task that touches the world (request handlers, the creature tick, the
// autosave) holds the server's one mutex for its whole turn; see api/server.hpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "farming/tick.hpp"
#include "net/log.hpp"
#include "net/service.hpp"
#include "world/mutex.hpp"
#include "world/random.hpp"
#include "world/status.hpp"
#include "world/world.hpp"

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
    static constexpr std::string_view kWide[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
                                                 "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
                                                 "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F",
                                                 "\u3000"};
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
// fresh identifier written over it (owner only, no line end). A key that cannot be
// written ends the process: the server must not run with a key nobody can read.
std::string secret(const std::string& path, vrd::Random& rnd) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad()) {
      std::string_view key = trimSpace(text);
      if (key.size() >= 32) return std::string(key);
    }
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

// The wall-clock reading of a steady-clock instant in the recent past.
vrd::Time wallTime(std::chrono::steady_clock::time_point at) {
  auto wall = std::chrono::system_clock::now() - (std::chrono::steady_clock::now() - at);
  return vrd::Time{std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count()};
}

// Next firing of a ticker after a turn: missed firings are skipped, never queued.
std::chrono::steady_clock::time_point nextFiring(std::chrono::steady_clock::time_point due,
                                                 std::chrono::steady_clock::duration period) {
  due += period;
  auto now = std::chrono::steady_clock::now();
  if (due <= now) due += period * ((now - due) / period + 1);
  return due;
}

// The creatures move eight times a second. Each firing passes its own instant and the
// seconds since the previous firing, capped so that a stall never teleports anyone.
[[noreturn]] void farmingLoop(vrd::api::Server& s) EXCLUDES(s.mu) {
  constexpr auto kPeriod = 125ms;
  constexpr double kMaxStep = 0.3;
  auto previous = std::chrono::steady_clock::now();
  auto due = previous + kPeriod;
  for (;;) {
    std::this_thread::sleep_until(due);
    const auto fired = std::chrono::steady_clock::now();
    const vrd::Time t = wallTime(fired);
    {
      vrd::MutexLock lock(s.mu);
      double dt = std::min(kMaxStep, std::chrono::duration<double>(fired - previous).count());
      vrd::tickFarming(s.farm, vrd::api::onlinePlayers(s, t.sec()), t, dt);
    }
    previous = fired;
    due = nextFiring(due, kPeriod);
  }
}

// Moves are never saved on their own; this bounds what a crash can lose.
[[noreturn]] void autosaveLoop(vrd::api::Server& s) EXCLUDES(s.mu) {
  constexpr auto kPeriod = 10s;
  auto due = std::chrono::steady_clock::now() + kPeriod;
  for (;;) {
    std::this_thread::sleep_until(due);
    // Through the group commit, so it never writes the file beside another save.
    if (vrd::Status st = vrd::api::saveWorld(s); !st.ok()) logLine(st.message());
    due = nextFiring(due, kPeriod);
  }
}

}  // namespace

int main() {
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

  std::unique_ptr<vrd::api::Server> server;
  if (vrd::Status st = vrd::api::newServer(join(data, "world.json"), invite, admin, owner, server); !st.ok())
    fatal(st.message());

  // Where the codes are, never the codes.
  logLine(std::string("Painel admin em ") + vrd::net::kPanelURL + "; chave admin em " + adminPath +
          "; código do proprietário em " + ownerPath + "; convite em " + (inviteFromEnv ? "VRD_INVITE" : invitePath));

  vrd::net::PublicSite site{env("VRD_WEB", "web"), env("VRD_ORIGIN", "")};
  vrd::net::AdminSite panel{[] { return env("VRD_WEB", "web"); }};

  vrd::net::Service http(*server);
  if (vrd::Status st = http.listenAdmin(vrd::net::kAdminAddress, std::move(panel)); !st.ok()) fatal(st.message());

  std::thread(farmingLoop, std::ref(*server)).detach();
  std::thread(autosaveLoop, std::ref(*server)).detach();

  const std::string address = env("VRD_LISTEN", "0.0.0.0:8787");
  if (vrd::Status st = http.listenPublic(address, std::move(site)); !st.ok()) fatal(st.message());
  logLine("Servidor em " + address);
  http.serveForever();
}
