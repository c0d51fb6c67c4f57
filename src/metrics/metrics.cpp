/*
 * Keeps counters, gauges and histograms in a Prometheus registry and renders them as text.
 * Building Impl registers the families; the reporting calls then update their series, and
 * exposition collects them and adds those from processFamilies. Series with labels are found by a
 * slot number worked out from enum values, which also index the label tables, so tables and enums
 * must keep the same order.
 */
#include "metrics/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <atomic>
#include <utility>

#include "metrics/process.hpp"

namespace vrd::metrics {

namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;
using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// A value added to an enum needs its label at the same position in its table; at does not check
// the range.
constexpr const char* kListeners[] = {"public", "admin", "metrics"};
constexpr const char* kRoutes[] = {"login",    "state", "action", "manifest", "rules", "files",  "preflight",
                                   "redirect", "admin", "panel",  "metrics",  "other", "unread", "stream"};
// A login's series: its result, and for the throttled ones the reason.
constexpr std::pair<const char*, const char*> kLogins[] = {
    {"ok", nullptr},          {"registered", nullptr},  {"refused", nullptr},          {"failed", nullptr},
    {"throttled", "account"}, {"throttled", "address"}, {"throttled", "registration"}, {"throttled", "queue_full"},
};
constexpr const char* kStatusClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

constexpr size_t kListenerCount = std::size(kListeners);
constexpr size_t kRouteCount = std::size(kRoutes);
constexpr size_t kClassCount = std::size(kStatusClasses);

size_t at(auto e) { return static_cast<size_t>(e); }

// A family's series by slot, each looked up once: the family's own lookup builds a
// label map and takes a lock, too much for every request. add makes the series; in a
// race both callers get the same one, since a family gives one series per label set.
template <typename T, size_t N>
class Series {
 public:
  // The acquire load pairs with the release store, so a thread that sees the pointer also sees the
  // finished series. The slot keeps a bare pointer, which relies on the family owning the series
  // and on no code here removing it.
  template <typename Add>
  T& get(size_t i, Add add) {
    T* s = slots_[i].load(std::memory_order_acquire);
    if (!s) {
      s = &add();
      slots_[i].store(s, std::memory_order_release);
    }
    return *s;
  }

 private:
  std::array<std::atomic<T*>, N> slots_{};
};

// Upper bounds in seconds, in ascending order as the library requires; it adds the last bucket,
// without a bound, itself.
const Histogram::BucketBoundaries kRequestBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
const Histogram::BucketBoundaries kTickBuckets = {0.00001, 0.000025, 0.00005, 0.0001, 0.00025, 0.0005, 0.001,
                                                  0.0025,  0.005,    0.01,    0.025,  0.05,    0.125};
const Histogram::BucketBoundaries kLatenessBuckets = {0.001, 0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.25, 0.5, 1};
const Histogram::BucketBoundaries kSaveBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                  0.25,  0.5,    1,     2.5,  5,     10};
// Each bound is four times the one before, from 1024 bytes to 268435456.
const Histogram::BucketBoundaries kByteBuckets = {1 << 10, 1 << 12, 1 << 14, 1 << 16, 1 << 18,
                                                  1 << 20, 1 << 22, 1 << 24, 1 << 26, 1 << 28};
const Histogram::BucketBoundaries kChangeBuckets = {1, 2, 4, 8, 16, 32, 64, 128, 256, 1024};
const Histogram::BucketBoundaries kDigestBuckets = {0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};

}  // namespace

// Members are built in the order they are declared. registry must stay first, as every family
// registers in it, and a family must stay above the series made from it, such as saves above
// savedOk.
struct Metrics::Impl {
  prometheus::Registry registry;

  // Only the family exists at first; a series appears with the first request for its labels, so
  // combinations that never occur take no place in the output.
  Family<Counter>& requests = BuildCounter()
                                  .Name("vorandel_http_requests_total")
                                  .Help("HTTP requests answered, by listener, route and status class.")
                                  .Register(registry);
  Family<Histogram>& durations = BuildHistogram()
                                     .Name("vorandel_http_request_duration_seconds")
                                     .Help("Time from a request's headers until its reply is ready to send, by route.")
                                     .Register(registry);
  Family<Gauge>& connections =
      BuildGauge().Name("vorandel_open_connections").Help("Connections open now, by listener.").Register(registry);
  Family<Counter>& logins =
      BuildCounter().Name("vorandel_logins_total").Help("Login requests answered, by result.").Register(registry);
  // Add with no labels makes the one series at once, so it is listed with zero counts before the
  // first digest. The reference stays valid as long as the registry.
  Histogram& digests = BuildHistogram()
                           .Name("vorandel_login_digest_duration_seconds")
                           .Help("Time to compute one password digest.")
                           .Register(registry)
                           .Add({}, kDigestBuckets);
  Histogram& ticks = BuildHistogram()
                         .Name("vorandel_creature_tick_duration_seconds")
                         .Help("Time of one creature tick under the world lock.")
                         .Register(registry)
                         .Add({}, kTickBuckets);
  Histogram& lateness = BuildHistogram()
                            .Name("vorandel_creature_tick_lateness_seconds")
                            .Help("How long after its due time a creature tick held the world lock.")
                            .Register(registry)
                            .Add({}, kLatenessBuckets);
  Family<Counter>& saves =
      BuildCounter().Name("vorandel_saves_total").Help("Writes of the world file, by result.").Register(registry);
  Histogram& saveSeconds = BuildHistogram()
                               .Name("vorandel_save_duration_seconds")
                               .Help("Time to write and flush the world file.")
                               .Register(registry)
                               .Add({}, kSaveBuckets);
  Histogram& saveBytes = BuildHistogram()
                             .Name("vorandel_save_bytes")
                             .Help("Bytes written by one save.")
                             .Register(registry)
                             .Add({}, kByteBuckets);
  Histogram& saveChanges = BuildHistogram()
                               .Name("vorandel_save_changes")
                               .Help("Changes made durable by one save.")
                               .Register(registry)
                               .Add({}, kChangeBuckets);
  Gauge& online = BuildGauge()
                      .Name("vorandel_players_online")
                      .Help("Players seen within the online window.")
                      .Register(registry)
                      .Add({});
  Gauge& accounts = BuildGauge().Name("vorandel_accounts").Help("Accounts in the world.").Register(registry).Add({});
  Gauge& teams = BuildGauge().Name("vorandel_teams").Help("Teams in the world.").Register(registry).Add({});
  Gauge& trades = BuildGauge().Name("vorandel_trades").Help("Pending trades in the world.").Register(registry).Add({});

  // One slot for each listener, route and class: 3 * 14 * 5 = 210.
  Series<Counter, kListenerCount * kRouteCount * kClassCount> requestSeries;
  Series<Histogram, kRouteCount> durationSeries;
  Series<Gauge, kListenerCount> connectionSeries;
  // Plain pointers are enough here: the constructor fills them all and later calls only read them.
  std::array<Counter*, std::size(kLogins)> loginSeries{};
  Counter& savedOk = saves.Add({{"result", "ok"}});
  Counter& saveFailed = saves.Add({{"result", "error"}});

  Impl() {
    // Every result is listed from the start, so that a rate over it exists before the first one.
    for (size_t i = 0; i < std::size(kLogins); ++i) {
      auto [result, reason] = kLogins[i];
      // A null reason leaves the label out altogether rather than writing it empty.
      loginSeries[i] =
          reason ? &logins.Add({{"result", result}, {"reason", reason}}) : &logins.Add({{"result", result}});
    }
  }

  Gauge& connection(Listener l) {
    return connectionSeries.get(at(l), [&]() -> Gauge& { return connections.Add({{"listener", kListeners[at(l)]}}); });
  }
};

Metrics::Metrics() : impl_(std::make_unique<Impl>()) {}
// Defined here, below Impl, because impl_ can only be destroyed where that type is complete.
Metrics::~Metrics() = default;

void Metrics::request(Listener listener, Route route, unsigned status, double seconds) {
  // 404 gives 404 / 100 - 1 = 3, the index of "4xx"; a status outside 100 to 599 counts as "5xx".
  size_t cls = status >= 100 && status < 600 ? status / 100 - 1 : kClassCount - 1;
  // The index is unique for each combination: listener 1, route 2 and class 3 give (1 * 14 + 2) *
  // 5 + 3 = 83, and the highest is (2 * 14 + 13) * 5 + 4 = 209.
  size_t slot = (at(listener) * kRouteCount + at(route)) * kClassCount + cls;
  Impl& m = *impl_;
  m.requestSeries
      .get(slot,
           [&]() -> Counter& {
             return m.requests.Add({{"listener", kListeners[at(listener)]},
                                    {"route", kRoutes[at(route)]},
                                    {"status", kStatusClasses[cls]}});
           })
      .Increment();
  // Durations are kept by route alone, all listeners and statuses together, which keeps the number
  // of histograms at 14 at most.
  m.durationSeries
      .get(at(route),
           [&]() -> Histogram& {
             return m.durations.Add({{"route", kRoutes[at(route)]}}, kRequestBuckets);
           })
      .Observe(seconds);
}

// Each opening needs one closing with the same listener, or the gauge drifts for good.
void Metrics::connectionOpened(Listener listener) { impl_->connection(listener).Increment(); }
void Metrics::connectionClosed(Listener listener) { impl_->connection(listener).Decrement(); }

void Metrics::login(Login result) { impl_->loginSeries[at(result)]->Increment(); }
void Metrics::digest(double seconds) { impl_->digests.Observe(seconds); }

void Metrics::tick(double seconds, double lateness) {
  impl_->ticks.Observe(seconds);
  impl_->lateness.Observe(lateness);
}

// Takes totals, not differences: each call overwrites the four gauges, which keep these numbers
// until the next call.
void Metrics::world(const WorldCounts& counts) {
  impl_->online.Set(static_cast<double>(counts.online));
  impl_->accounts.Set(static_cast<double>(counts.accounts));
  impl_->teams.Set(static_cast<double>(counts.teams));
  impl_->trades.Set(static_cast<double>(counts.trades));
}

void Metrics::save(bool ok, double seconds, uint64_t bytes, uint64_t changes) {
  (ok ? impl_->savedOk : impl_->saveFailed).Increment();
  // A failed save also counts here; its bytes and changes do not, so those histograms describe
  // completed saves only.
  impl_->saveSeconds.Observe(seconds);
  if (!ok) return;
  impl_->saveBytes.Observe(static_cast<double>(bytes));
  impl_->saveChanges.Observe(static_cast<double>(changes));
}

std::string Metrics::exposition() const {
  // Collect returns copies, so the list can be extended without touching the registry.
  auto families = impl_->registry.Collect();
  auto process = processFamilies();
  families.insert(families.end(), std::make_move_iterator(process.begin()), std::make_move_iterator(process.end()));
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace vrd::metrics
