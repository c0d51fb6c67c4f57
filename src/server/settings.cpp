#include "server/settings.hpp"

#include <charconv>
#include <cstdlib>

#include "guard/limit_settings.hpp"
#include "net/loopback.hpp"
#include "net/service.hpp"

namespace vrd::server {

std::string fromEnvironment(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::string env(const char* name, const std::string& fallback) {
  std::string v = fromEnvironment(name);
  return v.empty() ? fallback : v;
}

namespace {

// A setting that is a positive whole number (or zero, where zero is allowed, up to most),
// or the default when it is not set.
Status wholeNumber(const Lookup& lookup, const char* name, uint64_t fallback, const char* unit, uint64_t& out,
                   bool zero = false, uint64_t most = UINT64_MAX) {
  const std::string text = lookup(name);
  out = fallback;
  if (text.empty()) return {};
  uint64_t n = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc{} || end != text.data() + text.size() || (n == 0 && !zero) || n > most)
    return Status::error(std::string(name) + " deve ser um número de " + unit + ", não \"" + text + "\"");
  out = n;
  return {};
}

// Where the server listens and where its files are.
Status readPlaces(const Lookup& lookup, Settings& s) {
  auto setting = [&](const char* name, const std::string& fallback) {
    std::string v = lookup(name);
    return v.empty() ? fallback : v;
  };
  s.adminAddress = setting("VRD_ADMIN_LISTEN", net::kAdminAddress);
  if (!net::loopbackAddress(s.adminAddress))
    return Status::error("VRD_ADMIN_LISTEN deve ser um endereço de loopback com porta (127.0.0.0/8 ou [::1]), não \"" +
                         s.adminAddress + "\"");
  s.data = setting("VRD_DATA", "data");
  s.listen = setting("VRD_LISTEN", "0.0.0.0:8787");
  s.metrics = lookup("VRD_METRICS");
  s.web = setting("VRD_WEB", "web");
  s.origin = lookup("VRD_ORIGIN");
  s.invite = lookup("VRD_INVITE");
  s.trustedProxies = lookup("VRD_TRUSTED_PROXY");
  return {};
}

// How saves reach the disk, and how long what they write is kept.
Status readSaving(const Lookup& lookup, Settings& s) {
  // The whole world file each time, or a journal beside it.
  std::string save = lookup("VRD_SAVE");
  if (save.empty()) save = "world";
  if (save != "world" && save != "journal")
    return Status::error("VRD_SAVE deve ser world ou journal, não \"" + save + "\"");
  s.mode = save == "journal" ? api::SaveMode::Journal : api::SaveMode::World;
  // The journal's size that starts a fold before the periodic one; mostly for tests.
  if (Status st = wholeNumber(lookup, "VRD_JOURNAL_LIMIT", 0, "bytes", s.journalLimit); !st.ok()) return st;
  // How long an upgrade waits for the new process to serve.
  uint64_t wait = 0;
  if (Status st = wholeNumber(lookup, "VRD_UPGRADE_WAIT", 60, "segundos", wait); !st.ok()) return st;
  s.upgradeWait = std::chrono::seconds(wait);
  return {};
}

// How much history is kept, and the backup that needs it.
Status readHistory(const Lookup& lookup, Settings& s) {
  // How many days of saved changes history keeps; 0 keeps none.
  uint64_t days = 0;
  if (Status st = wholeNumber(lookup, "VRD_HISTORY_DAYS", 7, "dias", days, true, 36500); !st.ok()) return st;
  s.historyDays = static_cast<int64_t>(days);
  // Another disk's directory, kept never more than a second behind the world.
  s.backupDir = lookup("VRD_BACKUP_DIR");
  if (!s.backupDir.empty() && s.historyDays == 0)
    return Status::error("VRD_BACKUP_DIR precisa do histórico: VRD_HISTORY_DAYS deve ser maior que 0");
  return {};
}

}  // namespace

Status readSettings(const Lookup& lookup, Settings& out) {
  Settings s;
  if (Status st = readPlaces(lookup, s); !st.ok()) return st;
  if (Status st = readSaving(lookup, s); !st.ok()) return st;
  // The login limits (guard/limit_settings.hpp), each a variable of its own.
  if (Status st = guard::readLimits(lookup, s.limits); !st.ok()) return st;
  if (Status st = readHistory(lookup, s); !st.ok()) return st;
  out = std::move(s);
  return {};
}

}  // namespace vrd::server
