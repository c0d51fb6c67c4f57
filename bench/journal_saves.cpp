// Saves on a large world, in one mode per run: bench/load/journal.sh runs it for both
// modes and two world sizes and prints the figures side by side. In process, with the
// real handlers, a tick loop like the server's and a periodic save every 10 s (a fold in
// journal mode), so the world lock's holders are the same as in the server; only HTTP is
// left out.
//
//   bench_journal_saves world|journal WORLD.json SECONDS [JOURNAL_LIMIT_BYTES]
//
// WORLD.json comes from bench/load/world.py (players load00..load19). With a journal
// limit, folds start whenever the journal passes it (2 MiB keeps them back to back). In
// journal mode the run ends by growing the journal to 30 MB without a fold and timing a
// start from it. Prints one line of name=value figures.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/accounts.hpp"
#include "api/saver.hpp"
#include "api/server.hpp"
#include "farming/tick.hpp"
#include "store/fs.hpp"
#include "world/world.hpp"

using namespace vrd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

long rssMB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return 0;
}

// The floor of a save: 1 KB appended to a file in the same directory and flushed.
double floorMs(const fs::path& dir) {
  std::string path = (dir / "floor.bin").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string kb(1024, 'x');
  std::vector<double> t;
  for (int i = 0; i < 30; ++i) {
    auto t0 = Clock::now();
    if (!vrd::store::writeAll(fd, kb, path).ok() || ::fdatasync(fd) != 0) std::perror("floor");
    t.push_back(ms(Clock::now() - t0));
  }
  ::close(fd);
  fs::remove(path);
  return percentile(t, 0.5);
}

// fn's figure, computed in a child process.
template <class F>
double inChild(F&& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    double v = fn();
    (void)!::write(fds[1], &v, sizeof v);
    std::_Exit(0);
  }
  double v = 0;
  (void)!::read(fds[0], &v, sizeof v);
  ::waitpid(pid, nullptr, 0);
  ::close(fds[0]), ::close(fds[1]);
  return v;
}

std::unique_ptr<api::Server> open(const std::string& world, api::SaveMode mode, double& took) {
  std::unique_ptr<api::Server> s;
  auto t0 = Clock::now();
  Status st = api::newServer(world, "invite-code-bench", "admin-key-bench", "owner-code-bench", s, mode);
  took = ms(Clock::now() - t0);
  if (!st.ok()) std::fprintf(stderr, "start: %s\n", st.message().c_str()), std::exit(1);
  return s;
}

api::Request action(const std::string& token, bool value) {
  api::Request rq;
  rq.method = "POST";
  rq.authorization = "Bearer " + token;
  rq.body = std::string(R"({"action":"pvp","value":)") + (value ? "true" : "false") + "}";
  return rq;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s world|journal WORLD.json SECONDS [JOURNAL_LIMIT_BYTES]\n", argv[0]);
    return 2;
  }
  const auto mode = std::string(argv[1]) == "journal" ? api::SaveMode::Journal : api::SaveMode::World;
  const fs::path source = argv[2];
  const auto seconds = std::chrono::seconds(std::stoi(argv[3]));
  const fs::path dir = fs::temp_directory_path() / ("vrd-bench-journal-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string world = (dir / "world.json").string();
  fs::copy_file(source, world);
  const double worldMB = static_cast<double>(fs::file_size(world)) / 1e6;

  const double floor = floorMs(dir);
  // The reference, taken just before the start it is compared with and in a process of
  // its own, so that both meet a fresh heap.
  const double parse = inChild([&] {
    std::string text;
    (void)store::systemFiles().read(world, text);
    auto t0 = Clock::now();
    boost::json::value v = boost::json::parse(text);
    return ms(Clock::now() - t0);
  });
  double startup;
  auto s = open(world, mode, startup);
  const long rssLoaded = rssMB();
  if (argc == 5) s->saver->setJournalLimit(std::stoull(argv[4]));
  // Twenty players online with sessions, as after their logins.
  std::vector<std::string> tokens;
  {
    MutexLock lock(s->mu);
    const int64_t now = s->clock().sec();
    for (int i = 0; i < 20; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "load%02d", i);
      tokens.push_back("token-" + std::string(name));
      s->sessions[tokens.back()] = api::LoginSession{name, now + 86400};
      api::markSeen(*s, s->db.Players.at(name), now);
    }
  }
  // The first save sees everyone (world mode fills its cache); not one of the figures.
  (void)s->saver->saveWorld();

  // One player alone.
  std::vector<double> lone;
  for (int i = 0; i < 15; ++i) {
    auto t0 = Clock::now();
    if (api::action(*s, action(tokens[0], i % 2)).status != 200) std::fprintf(stderr, "lone action refused\n");
    lone.push_back(ms(Clock::now() - t0));
  }

  // Twenty players, with polls, the creature tick and the periodic save beside them.
  std::atomic<bool> stop = false;
  std::atomic<long> actions = 0, failed = 0;
  std::vector<std::thread> players;
  for (int i = 0; i < 20; ++i)
    players.emplace_back([&, i] {
      for (int k = 0; !stop; ++k) {
        if (api::action(*s, action(tokens[i], k % 2)).status == 200)
          ++actions;
        else
          ++failed;
      }
    });
  std::vector<double> polls;
  std::thread poller([&] {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer " + tokens[1];
    while (!stop) {
      auto t0 = Clock::now();
      api::state(*s, rq);
      polls.push_back(ms(Clock::now() - t0));
      std::this_thread::sleep_for(10ms);
    }
  });
  std::mutex foldMu;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> folds;
  std::thread saver([&] {
    auto due = Clock::now() + 10s;
    while (!stop) {
      std::this_thread::sleep_until(std::min(due, Clock::now() + 100ms));
      if (Clock::now() < due) continue;
      auto t0 = Clock::now();
      if (Status e = s->saver->saveWorld(); !e.ok()) std::fprintf(stderr, "save: %s\n", e.message().c_str());
      std::lock_guard lock(foldMu);
      folds.emplace_back(t0, Clock::now());
      due += 10s;
    }
  });
  std::vector<std::pair<Clock::time_point, double>> ticks;  // when due, how late
  std::thread ticker([&] {
    auto due = Clock::now() + 125ms;
    while (!stop) {
      std::this_thread::sleep_until(due);
      Clock::time_point fired;
      {
        MutexLock lock(s->mu);
        fired = Clock::now();  // late by the wake-up and by the wait for the world lock
        tickFarming(s->farm, api::onlinePlayers(*s, s->clock().sec()), s->clock(), 0.125);
      }
      ticks.emplace_back(due, ms(fired - due));
      due += 125ms;
      while (due < Clock::now()) due += 125ms;
    }
  });
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(seconds);
  stop = true;
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& t : players) t.join();
  poller.join(), saver.join(), ticker.join();

  double late = 0, lateInFold = 0;
  for (auto [due, l] : ticks) {
    late = std::max(late, l);
    for (auto [a, b] : folds)
      if (due >= a && due <= b) lateInFold = std::max(lateInFold, l);
  }
  double foldMs = 0;
  for (auto [a, b] : folds) foldMs = std::max(foldMs, ms(b - a));
  const long rss = rssMB();

  // A journal of 30 MB, grown by the same players with no fold, and a start from it.
  double bigJournalMB = 0, bigRestart = 0;
  if (mode == api::SaveMode::Journal) {
    s->saver->setJournalLimit(uint64_t{1} << 40);
    (void)s->saver->saveWorld();  // a fold: the journal starts empty
    std::atomic<bool> full = false;
    std::vector<std::thread> growers;
    for (int i = 0; i < 20; ++i)
      growers.emplace_back([&, i] {
        for (int k = 0; !full; ++k) (void)api::action(*s, action(tokens[i], k % 2));
      });
    const auto until = Clock::now() + 300s;
    while (Clock::now() < until && fs::file_size(dir / "world.journal") < 30'000'000) std::this_thread::sleep_for(50ms);
    full = true;
    for (auto& t : growers) t.join();
    s.reset();
    bigJournalMB = static_cast<double>(fs::file_size(dir / "world.journal")) / 1e6;
    s = open(world, mode, bigRestart);
  }

  // A start with whatever the journal holds at the end (every change in it was saved).
  s.reset();
  const double journalMB =
      fs::exists(dir / "world.journal") ? static_cast<double>(fs::file_size(dir / "world.journal")) / 1e6 : 0;
  double restart;
  s = open(world, mode, restart);
  s.reset();

  std::printf(
      "mode=%s world_mb=%.1f floor_ms=%.2f parse_ms=%.0f startup_ms=%.0f restart_ms=%.0f lone_median_ms=%.2f "
      "lone_max_ms=%.2f actions_per_s=%.0f failed=%ld poll_p99_ms=%.2f tick_late_max_ms=%.1f "
      "tick_late_in_fold_ms=%.1f folds=%zu fold_max_ms=%.0f rss_loaded_mb=%ld rss_mb=%ld rss_per_world=%.2f "
      "journal_mb=%.2f journal30_mb=%.1f restart30_ms=%.0f\n",
      argv[1], worldMB, floor, parse, startup, restart, percentile(lone, 0.5),
      *std::max_element(lone.begin(), lone.end()), static_cast<double>(actions) / elapsed, failed.load(),
      percentile(polls, 0.99), late, lateInFold, folds.size(), foldMs, rssLoaded, rss,
      static_cast<double>(rss) / worldMB, journalMB, bigJournalMB, bigRestart);
  fs::remove_all(dir);
}
