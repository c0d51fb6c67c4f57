#include "world/world.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "world/json_forms.hpp"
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

Status loadWorldFile(const std::string& path, DB& db) {
  std::string text;
  bool missing;
  // Only a file that is not there starts an empty world: one that is there but cannot be
  // read would be overwritten by the first save, so it stops the start instead.
  if (Status st = readWholeFile(path, text, missing); !st.ok()) return missing ? Status::notFound(st.message()) : st;
  if (std::string error = readWorld(text, db); !error.empty()) return Status::error(std::move(error));
  return {};
}

Status save(const DB& db, const std::string& path, SaveCache* cache) {
  if (cache) return writeFileDurably(path, cache->pieces(db));
  std::string bytes = serializeWorld(db);
  std::string_view whole = bytes;
  return writeFileDurably(path, {&whole, 1});
}

Status writeFileDurably(const std::string& path, std::span<const std::string_view> pieces) {
  std::string tmp = path + ".tmp";
  auto failure = [&](const char* what) {
    return Status::error(std::string(what) + " " + tmp + ": " + std::strerror(errno));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failure("open");
  auto failed = [&](const char* what) {
    Status err = failure(what);
    ::close(fd);
    return err;
  };
  // Written with writev, a batch of pieces per call, resuming inside a piece after a
  // short write.
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (std::string_view p : pieces)
    if (!p.empty()) iov.push_back({const_cast<char*>(p.data()), p.size()});
  size_t next = 0;
  while (next < iov.size()) {
    int count = static_cast<int>(std::min<size_t>(iov.size() - next, IOV_MAX));
    ssize_t n = ::writev(fd, &iov[next], count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed("write");
    }
    for (auto left = static_cast<size_t>(n); left > 0;) {
      iovec& v = iov[next];
      size_t used = std::min(left, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + used;
      v.iov_len -= used;
      left -= used;
      if (v.iov_len == 0) ++next;
    }
  }
  if (::fdatasync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) return failure("close");
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return failure("rename");
  // The rename itself is durable only once the directory is.
  syncParent(path);
  return {};
}

void syncParent(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

Status readWholeFile(const std::string& path, std::string& out, bool& missing) {
  missing = false;
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return Status::error("open " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  // Sized from the file, one byte more to see the end without growing.
  out.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536);
  size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(2 * out.size());
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Status e = Status::error("read " + path + ": " + std::strerror(errno));
      ::close(fd);
      return e;
    }
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return {};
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
  ++db.AuditAdded;
  if (db.Audit.size() > kAuditLines) db.Audit.erase(db.Audit.begin(), db.Audit.end() - kAuditLines);
}

// ---- randomness ----

namespace {
[[noreturn]] void randomFailed() {
  std::fputs("secure random source failed\n", stderr);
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
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      randomFailed();
    }
    done += static_cast<size_t>(n);
  }
}

uint64_t SystemRandom::loot(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(prng_); }

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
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
