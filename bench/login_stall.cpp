// Logins back to back must not stall the world: the creature tick keeps its 125 ms
// rhythm and state polls stay quick, since the password digest is computed outside the
// world lock. In process, with the real handlers and a tick loop like the server's.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "api/server.hpp"
#include "farming/tick.hpp"

using namespace vrd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

static double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(q * (v.size() - 1))];
}

int main() {
  auto dir = std::filesystem::temp_directory_path() / "vrd-bench-login";
  std::filesystem::create_directories(dir);
  std::unique_ptr<api::Server> s;
  if (!api::newServer((dir / "world.json").string(), "invite-code", "admin-key", "owner-code", s).ok()) return 1;
  s->db.Config.Public = true;

  // A poller with a session.
  api::Request first;
  first.method = "POST";
  first.body = R"({"name":"poller","password":"password1"})";
  std::string body = api::login(*s, first).body;
  std::string token = body.substr(body.find("\"token\":\"") + 9, 48);

  std::atomic<bool> stop = false;
  std::atomic<int> logins = 0;
  std::thread loginThread([&] {
    for (int i = 0; !stop; ++i) {
      api::Request rq;
      rq.method = "POST";
      // Alternate registrations and logins of an existing account.
      rq.body = i % 2 ? R"({"name":"poller","password":"password1"})"
                      : R"({"name":"user)" + std::to_string(i) + R"(","password":"password1"})";
      api::login(*s, rq);
      ++logins;
    }
  });
  std::vector<double> polls;
  std::thread pollThread([&] {
    api::Request rq;
    rq.method = "GET";
    rq.authorization = "Bearer " + token;
    while (!stop) {
      auto t0 = Clock::now();
      api::state(*s, rq);
      polls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(5ms);
    }
  });

  // The tick: how late each firing gets the world lock, and how much of that is the
  // wait for the lock itself (the rest is the machine waking the thread).
  std::vector<double> late, waited;
  auto due = Clock::now() + 125ms;
  auto previous = Clock::now();
  for (int i = 0; i < 48; ++i) {  // six seconds
    std::this_thread::sleep_until(due);
    auto woke = Clock::now();
    {
      std::lock_guard lock(s->mu);
      auto got = Clock::now();
      late.push_back(std::chrono::duration<double, std::milli>(got - due).count());
      waited.push_back(std::chrono::duration<double, std::milli>(got - woke).count());
      tickFarming(s->farm, s->db, now(), std::min(0.3, std::chrono::duration<double>(got - previous).count()));
      previous = got;
    }
    due += 125ms;
  }
  stop = true;
  loginThread.join();
  pollThread.join();
  std::filesystem::remove_all(dir);

  std::printf("logins during the run: %d\n", logins.load());
  std::printf("tick lateness: p50 %.2f ms, p99 %.2f ms, max %.2f ms (target: within 20 ms) %s\n", percentile(late, 0.5),
              percentile(late, 0.99), percentile(late, 1.0), percentile(late, 1.0) <= 20 ? "ok" : "OVER");
  std::printf("  of which waiting for the world lock: p99 %.2f ms, max %.2f ms\n", percentile(waited, 0.99),
              percentile(waited, 1.0));
  std::printf("state polls: p50 %.2f ms, p99 %.2f ms (target: p99 below 20 ms) %s\n", percentile(polls, 0.5),
              percentile(polls, 0.99), percentile(polls, 0.99) < 20 ? "ok" : "OVER");
}
