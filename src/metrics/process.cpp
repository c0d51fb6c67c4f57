/*
 * Gathers the process's own figures from /proc, sysconf and getrlimit and turns them into families
 * of one sample. A figure travels as an optional: where its source is missing it stays empty, and
 * add then drops that family while the rest go out. Nothing is kept between calls, so the figures
 * are as fresh as the scrape.
 */
#include "metrics/process.hpp"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

namespace vrd::metrics {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

std::string readWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // Read to the end of the stream, since /proc files report a size of zero; one that cannot be
  // opened gives an empty string.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fields of /proc/self/stat after the command name, which may hold blanks and
// parentheses of its own: fields[0] is the state (field 3 of the manual page).
std::vector<std::string> statFields() {
  std::string stat = readWhole("/proc/self/stat");
  // The last parenthesis ends the name: "7 (a) b) S 1" leaves the fields S and 1.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream rest(stat.substr(close + 1));
  return {std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>()};
}

// Seconds since the epoch at which the system started.
std::optional<double> bootTime() {
  std::istringstream in(readWhole("/proc/stat"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  return std::nullopt;
}

std::optional<double> openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  // The leading dot skips "." and "..". With descriptors 0, 1 and 2 open, the listing also shows
  // the one opendir took, so n reaches 4 and 3 is returned.
  double n = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++n;
  ::closedir(dir);
  return n - 1;  // the directory's own descriptor
}

void add(std::vector<MetricFamily>& out, const char* name, const char* help, MetricType type,
         std::optional<double> value) {
  if (!value) return;
  ClientMetric m;
  (type == MetricType::Counter ? m.counter.value : m.gauge.value) = *value;
  out.push_back(MetricFamily{name, help, type, {m}});
}

}  // namespace

std::vector<MetricFamily> processFamilies() {
  std::vector<MetricFamily> out;
  const auto f = statFields();
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  // utime, stime, starttime, vsize and rss are fields 14, 15, 22, 23 and 24.
  auto field = [&](size_t n) -> std::optional<double> {
    // n must be at least 3, or the unsigned subtraction wraps. field(14) reads f[11] and so needs
    // twelve entries.
    if (f.size() <= n - 3) return std::nullopt;
    return std::stod(f[n - 3]);
  };
  auto cpu = field(14), sys = field(15), start = field(22), boot = bootTime();
  // Both times are in clock ticks: 250 user and 50 system at 100 a second give 3 seconds.
  add(out, "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
      cpu && sys ? std::optional((*cpu + *sys) / tick) : std::nullopt);
  // rss counts pages, hence the factor; vsize below is already in bytes.
  add(out, "process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge,
      field(24) ? std::optional(*field(24) * page) : std::nullopt);
  add(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, field(23));
  add(out, "process_open_fds", "Number of open file descriptors.", MetricType::Gauge, openDescriptors());
  rlimit lim{};
  // The soft limit; an unlimited one has no number to show and is left out.
  add(out, "process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge,
      ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
          ? std::optional(static_cast<double>(lim.rlim_cur))
          : std::nullopt);
  // starttime counts ticks since boot: 500 at 100 a second, after a boot at 1000, gives 1005.
  add(out, "process_start_time_seconds", "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
      start && boot ? std::optional(*boot + *start / tick) : std::nullopt);
  return out;
}

}  // namespace vrd::metrics
