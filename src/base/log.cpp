#include "base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vrd {

std::string logStamp(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void logLine(std::string_view text) {
  static std::mutex mu;
  std::string line = logStamp(std::time(nullptr));
  line += ' ';
  line += text;
  line += '\n';
  std::lock_guard lock(mu);
  // One write per entry; a short write on a console is retried, an error is dropped:
  // there is nowhere left to report it.
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void fatal(std::string_view text) {
  logLine(text);
  std::_Exit(1);
}

}  // namespace vrd
