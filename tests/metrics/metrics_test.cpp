// The exposition: every family in the text format a scraper reads, with the labels and
// values that were recorded.
#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "metrics/exposition.hpp"

namespace vrd::metrics {
namespace {

using test::sample;

// The values recorded here are the ones later tests look for, so changing one means changing its
// expectation. The four numbers given to world() come back as players, accounts, teams and trades,
// in that order. The second argument of tick() is the lateness.
void recordOneOfEach(Metrics& m) {
  m.request(Listener::Public, Route::State, 200, 0.002);
  m.request(Listener::Admin, Route::Admin, 403, 0.001);
  m.request(Listener::Metrics, Route::Metrics, 200, 0.0005);
  m.request(Listener::Public, Route::Unread, 431, 0.0001);
  m.connectionOpened(Listener::Public);
  m.login(Login::Registered);
  m.digest(0.05);
  m.tick(0.00002, 0.003);
  m.world({3, 10, 2, 1});
  m.save(true, 0.004, 5000, 7);
  // The failed save carries 3 changes on purpose: if they were counted, the sum of changes would
  // read 10 instead of 7.
  m.save(false, 0.001, 0, 3);
}

// This needs promtool on the PATH; when it is missing, the helper returns a message and the test
// fails instead of being skipped. An accepted exposition gives an empty string.
TEST(Metrics, EveryFamilyPassesPromtool) {
  Metrics m;
  recordOneOfEach(m);
  const std::string text = m.exposition();
  EXPECT_EQ(test::promtoolComplaints(text), "");
  const char* families[][2] = {
      {"vorandel_http_requests_total", "counter"},
      {"vorandel_http_request_duration_seconds", "histogram"},
      {"vorandel_open_connections", "gauge"},
      {"vorandel_logins_total", "counter"},
      {"vorandel_login_digest_duration_seconds", "histogram"},
      {"vorandel_creature_tick_duration_seconds", "histogram"},
      {"vorandel_creature_tick_lateness_seconds", "histogram"},
      {"vorandel_saves_total", "counter"},
      {"vorandel_save_duration_seconds", "histogram"},
      {"vorandel_save_bytes", "histogram"},
      {"vorandel_save_changes", "histogram"},
      {"vorandel_players_online", "gauge"},
      {"vorandel_accounts", "gauge"},
      {"vorandel_teams", "gauge"},
      {"vorandel_trades", "gauge"},
      {"process_cpu_seconds_total", "counter"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_virtual_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},
      {"process_max_fds", "gauge"},
      {"process_start_time_seconds", "gauge"},
  };
  for (auto [name, type] : families) {
    // The space after the name and the line end after the type make both match whole, so a longer
    // name or type sharing the same start does not pass.
    EXPECT_NE(text.find(std::string("# HELP ") + name + " "), std::string::npos) << name;
    EXPECT_NE(text.find(std::string("# TYPE ") + name + " " + type + "\n"), std::string::npos) << name;
  }
}

// Statuses are grouped by their first digit, and a number beyond the known classes, such as 999,
// is counted under 5xx. The series are matched as literal text, so the order of the labels is
// checked too.
TEST(Metrics, RequestsByListenerRouteAndStatusClass) {
  Metrics m;
  struct Case {
    Listener listener;
    Route route;
    unsigned status;
    const char* series;
  } cases[] = {
      {Listener::Public, Route::State, 200, R"(listener="public",route="state",status="2xx")"},
      {Listener::Public, Route::Preflight, 204, R"(listener="public",route="preflight",status="2xx")"},
      {Listener::Public, Route::Redirect, 301, R"(listener="public",route="redirect",status="3xx")"},
      {Listener::Public, Route::Rules, 304, R"(listener="public",route="rules",status="3xx")"},
      {Listener::Public, Route::Files, 404, R"(listener="public",route="files",status="4xx")"},
      {Listener::Admin, Route::Admin, 500, R"(listener="admin",route="admin",status="5xx")"},
      {Listener::Admin, Route::Panel, 100, R"(listener="admin",route="panel",status="1xx")"},
      {Listener::Metrics, Route::Other, 999, R"(listener="metrics",route="other",status="5xx")"},
  };
  for (const Case& c : cases) m.request(c.listener, c.route, c.status, 0.003);
  // A second request on the same route, with another status of the same class: 200 and 201 share
  // one 2xx series, which is why State alone is expected to count 2.
  m.request(Listener::Public, Route::State, 201, 0.2);
  const std::string text = m.exposition();
  for (const Case& c : cases)
    EXPECT_EQ(sample(text, std::string("vorandel_http_requests_total{") + c.series + "}"),
              c.route == Route::State ? 2 : 1)
        << c.series;
  // The durations are labelled by route only, without listener or status. Buckets are cumulative:
  // 0.003 s falls within le="0.005", while le="0.25" holds both that request and the one of 0.2 s.
  EXPECT_EQ(sample(text, R"(vorandel_http_request_duration_seconds_count{route="state"})"), 2);
  EXPECT_EQ(sample(text, R"(vorandel_http_request_duration_seconds_bucket{route="state",le="0.005"})"), 1);
  EXPECT_EQ(sample(text, R"(vorandel_http_request_duration_seconds_bucket{route="state",le="0.25"})"), 2);
}

TEST(Metrics, GaugesCountersAndHistogramsCarryWhatWasRecorded) {
  Metrics m;
  recordOneOfEach(m);
  // Opening and closing one more connection must cancel out, leaving the gauge at the 1 from
  // recordOneOfEach.
  m.connectionOpened(Listener::Public);
  m.connectionClosed(Listener::Public);
  const std::string text = m.exposition();
  EXPECT_EQ(sample(text, R"(vorandel_open_connections{listener="public"})"), 1);
  EXPECT_EQ(sample(text, R"(vorandel_logins_total{result="registered"})"), 1);
  // sample() returns -1 for a missing series, so 0 here proves that the line is present.
  EXPECT_EQ(sample(text, R"(vorandel_logins_total{result="refused"})"), 0);  // listed before the first
  EXPECT_EQ(sample(text, "vorandel_login_digest_duration_seconds_count"), 1);
  EXPECT_EQ(sample(text, "vorandel_players_online"), 3);
  EXPECT_EQ(sample(text, "vorandel_accounts"), 10);
  EXPECT_EQ(sample(text, "vorandel_teams"), 2);
  EXPECT_EQ(sample(text, "vorandel_trades"), 1);
  EXPECT_EQ(sample(text, "vorandel_creature_tick_duration_seconds_count"), 1);
  // The recorded lateness of 0.003 s lies between these two bounds, so the first bucket is empty
  // and the second holds it.
  EXPECT_EQ(sample(text, R"(vorandel_creature_tick_lateness_seconds_bucket{le="0.0025"})"), 0);
  EXPECT_EQ(sample(text, R"(vorandel_creature_tick_lateness_seconds_bucket{le="0.005"})"), 1);
  // A failed save counts and takes its time, but wrote nothing and made nothing durable.
  EXPECT_EQ(sample(text, R"(vorandel_saves_total{result="ok"})"), 1);
  EXPECT_EQ(sample(text, R"(vorandel_saves_total{result="error"})"), 1);
  EXPECT_EQ(sample(text, "vorandel_save_duration_seconds_count"), 2);
  EXPECT_EQ(sample(text, "vorandel_save_bytes_sum"), 5000);
  EXPECT_EQ(sample(text, "vorandel_save_changes_sum"), 7);
}

// Nothing is recorded first: these values come from the running process, so they are checked
// against loose bounds instead of exact numbers.
TEST(Metrics, TheProcessFamiliesDescribeThisProcess) {
  Metrics m;
  const std::string text = m.exposition();
  EXPECT_GT(sample(text, "process_open_fds"), 2);
  // 1 << 20 is 1 MiB, a floor that a value given in kilobytes or pages by mistake would probably
  // miss.
  EXPECT_GT(sample(text, "process_resident_memory_bytes"), 1 << 20);
  EXPECT_GE(sample(text, "process_cpu_seconds_total"), 0);
  const double started = sample(text, "process_start_time_seconds");
  const double now = static_cast<double>(std::time(nullptr));
  // std::time counts whole seconds, so a start time with a fraction can lie slightly ahead of it;
  // one second of slack covers that.
  EXPECT_LE(started, now + 1);
  // A start time counted from boot instead of from the Unix epoch would fall far below this bound.
  EXPECT_GT(started, now - 3600);
}

}  // namespace
}  // namespace vrd::metrics
