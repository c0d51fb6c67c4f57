/*
 * Supplies the default configuration and the audit trail, where audit puts the local time before a
 * text and addAuditLine appends, counts and trims; neither locks, so callers guard db.
 */
#include "world/world.hpp"

#include <cstdio>
#include <ctime>

#include "base/random.hpp"

namespace vrd {

Config defaultConfig() {
  Config c;
  c.Version = "1.0.6";
  c.MinProtocol = 1;
  c.News = "Bem-vindos à Vorandia!";
  c.Powers = {{"Bills", 100},   {"Freeza", 98}, {"Goku", 96}, {"Vegeta", 95},    {"Gohan", 94},
              {"Broly", 93},    {"Vessel", 76}, {"Gojo", 74}, {"Werebeast", 70}, {"Webrunner", 68},
              {"Mechaman", 75}, {"Slayer", 77}, {"Ninja", 75}};
  c.FusionCosts = {1000, 2000, 4000, 8000, 16000};
  return c;
}

std::string rfc3339Local(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) {
    buf[n++] = 'Z';
    buf[n] = 0;
  } else {
    // The sign is split off first so both divisions work on a positive number: -12600 gives '-', 3
    // and 210 % 60 = 30, hence -03:30.
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  }
  return buf;
}

void audit(DB& db, std::string_view text, Time now) {
  std::string line = rfc3339Local(now.sec());
  line.push_back(' ');
  line.append(text);
  addAuditLine(db, std::move(line));
}

void addAuditLine(DB& db, std::string line) {
  db.Audit.push_back(std::move(line));
  // The trim below leaves this count alone, so additions still show once the list's size stays at
  // the limit.
  ++db.AuditAdded;
  if (db.Audit.size() > kAuditLines) db.Audit.erase(db.Audit.begin(), db.Audit.end() - kAuditLines);
}

}  // namespace vrd
