#include "api/commit.hpp"

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {
constexpr size_t kRemembered = 256;  // waiters are woken at once; this is ample
}

std::string Committer::outcomeFor(uint64_t ticket) const {
  for (const Outcome& o : recent_)
    if (o.upTo >= ticket) return o.error;
  return {};  // older than anything remembered: it was saved long ago
}

std::string Committer::wait(Server& s, uint64_t ticket) {
  std::unique_lock lock(m_);
  while (saved_ < ticket) {
    if (saving_) {
      done_.wait(lock);
      continue;
    }
    saving_ = true;
    const uint64_t before = saved_;
    lock.unlock();

    uint64_t upTo;
    const std::vector<std::string_view>* pieces;
    {
      std::lock_guard world(s.mu);
      upTo = changes_;
      pieces = &s.saveCache.touchedPieces(s.db, s.clock().sec());
    }
    // Only the leader touches the cache, so its pieces may be written unlocked.
    const auto started = metrics::Clock::now();
    std::string error = writeFileDurably(s.path, *pieces);
    uint64_t bytes = 0;
    for (std::string_view p : *pieces) bytes += p.size();
    s.metrics.save(error.empty(), metrics::secondsSince(started), bytes, upTo - before);

    lock.lock();
    saving_ = false;
    saved_ = upTo;
    recent_.push_back({upTo, std::move(error)});
    if (recent_.size() > kRemembered) recent_.pop_front();
    done_.notify_all();
  }
  return outcomeFor(ticket);
}

}  // namespace vrd::api
