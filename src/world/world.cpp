/*
 * Supplies the world's starting settings, its clock reading, its audit lines and its random bytes.
 * An audit entry is stamped with local time by rfc3339Local and then passed to addAuditLine, which
 * counts it and trims the list. Identifiers go from Random::secure through hex, so a scripted
 * Random makes them predictable in tests.
 */
#include "world/world.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "world/random.hpp"

namespace vrd {

Time now() {
  using namespace std::chrono;
  return Time{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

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
  // Seconds east of UTC, filled in by localtime_r with daylight saving included.
  long off = tm.tm_gmtoff;
  if (off == 0) {
    buf[n++] = 'Z';
    buf[n] = 0;
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken before the offset is made positive, so -12600 gives "-03:30" and not
    // negative minutes.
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
  ++db.AuditAdded;
  // The oldest lines are at the front: with 1001 lines, one is erased.
  if (db.Audit.size() > kAuditLines) db.Audit.erase(db.Audit.begin(), db.Audit.end() - kAuditLines);
}

// ---- randomness ----

namespace {
[[noreturn]] void randomFailed() {
  std::fputs("secure random source failed\n", stderr);
  // Leaves without running destructors or exit handlers, so nothing is saved on the way out.
  std::_Exit(1);
}
}  // namespace

SystemRandom::SystemRandom() {
  uint64_t seed = 0;
  secure({reinterpret_cast<uint8_t*>(&seed), sizeof seed});
  prng_.seed(seed);
}

void SystemRandom::secure(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop asks
    // for the rest until the span is full.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      randomFailed();
    }
    done += static_cast<size_t>(n);
  }
}

// The distribution includes both ends, hence n - 1: loot(6) gives 0 to 5. n must be at least 1.
uint64_t SystemRandom::loot(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(prng_); }

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The byte 0x3c becomes '3' from its high four bits, then 'c' from its low four.
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string uid(Random& rnd) {
  uint8_t b[24];
  rnd.secure(b);
  return hex(b);
}

}  // namespace vrd
