#include "api/commit.hpp"

#include "api/accounts.hpp"
#include "api/server.hpp"
#include "world/journal_store.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {
constexpr size_t kRemembered = 256;  // waiters are woken at once; this is ample
// Players serialised per hold of the world lock, in bytes of the file: about a
// millisecond's work, so that ticks and polls hardly notice a fold.
constexpr size_t kFoldChunk = 64 << 10;
constexpr auto kSlowSave = std::chrono::milliseconds(100);
constexpr auto kHintEvery = std::chrono::hours(1);
}  // namespace

Committer::~Committer() {
  std::lock_guard lock(folderMu_);
  if (folder_.joinable()) folder_.join();
}

std::string Committer::outcomeFor(uint64_t ticket) const {
  for (const Outcome& o : recent_)
    if (o.upTo >= ticket) return o.error;
  return {};  // older than anything remembered: it was saved long ago
}

void Committer::lead(std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [&] { return !saving_; });
  saving_ = true;
}

void Committer::publish(uint64_t upTo, std::string error) {
  std::lock_guard lock(m_);
  saving_ = false;
  saved_ = upTo;
  recent_.push_back({upTo, std::move(error)});
  if (recent_.size() > kRemembered) recent_.pop_front();
  done_.notify_all();
}

void Committer::release() {
  std::lock_guard lock(m_);
  saving_ = false;
  done_.notify_all();
}

std::string Committer::wait(Server& s, uint64_t ticket) {
  std::unique_lock lock(m_);
  while (saved_ < ticket) {
    if (saving_) {
      done_.wait(lock);
      continue;
    }
    saving_ = true;
    lock.unlock();
    uint64_t upTo;
    std::string error = s.journal ? appendFrame(s, upTo) : saveWorldFile(s, upTo);
    publish(upTo, std::move(error));
    lock.lock();
  }
  std::string error = outcomeFor(ticket);
  bool fold = std::exchange(foldWanted_, false);
  lock.unlock();
  if (fold) foldInBackground(s);
  return error;
}

std::string Committer::saveWorldFile(Server& s, uint64_t& upTo) {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string_view>* pieces;
  {
    std::lock_guard world(s.mu);
    upTo = changes_;
    pieces = &s.saveCache.touchedPieces(s.db, s.clock().sec());
  }
  // Only the leader touches the cache, so its pieces may be written unlocked.
  std::string error = writeFileDurably(s.path, *pieces);

  // A world this slow to save is better served by the journal: say so, now and then.
  const auto took = std::chrono::steady_clock::now() - start;
  if (error.empty() && took > kSlowSave && (!hintedOnce_ || start - hinted_ >= kHintEvery)) {
    hinted_ = start;
    hintedOnce_ = true;
    size_t bytes = 0;
    for (std::string_view p : *pieces) bytes += p.size();
    s.log("Salvar o mundo levou " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
          " ms (" + s.path + ": " + std::to_string(bytes / 1000000) + " MB); com VRD_SAVE=journal cada " +
          "alteração grava só os registros que mudaram");
  }
  return error;
}

std::string Committer::appendFrame(Server& s, uint64_t& upTo) {
  std::string frame;
  {
    std::lock_guard world(s.mu);
    upTo = changes_;
    frame = s.journal->collect(s.db, s.saveCache.takeTouched(), s.clock().sec());
  }
  Status st = s.journal->append(std::move(frame));
  if (s.journal->full()) {
    std::lock_guard lock(m_);
    foldWanted_ = true;
  }
  return st.message();
}

std::string Committer::fold(Server& s) {
  if (folding_.exchange(true)) {
    uint64_t ticket;
    {
      std::lock_guard world(s.mu);
      ticket = changed();
    }
    return wait(s, ticket);
  }
  std::string error = runFold(s);
  folding_ = false;
  return error;
}

void Committer::foldInBackground(Server& s) {
  if (folding_.exchange(true)) return;
  std::lock_guard lock(folderMu_);
  if (folder_.joinable()) folder_.join();  // the previous one has ended, or is ending
  folder_ = std::thread([this, &s] {
    if (std::string error = runFold(s); !error.empty()) s.log(error);
    folding_ = false;
  });
}

std::string Committer::runFold(Server& s) {
  Journal& j = *s.journal;
  uint64_t upTo;
  std::string frame, tail;
  {
    std::unique_lock lock(m_);
    lead(lock);
  }
  {
    std::lock_guard world(s.mu);
    upTo = changes_;
    frame = j.collect(s.db, s.saveCache.takeTouched(), s.clock().sec());
    writeWorldTail(tail, s.db);
  }
  // The cut is taken while still leading, so that no frame slips in before it.
  Status appended = j.append(std::move(frame));
  Status st = appended.ok() ? j.beginFold(std::move(tail)) : appended;
  publish(upTo, appended.message());
  if (!st.ok()) {
    j.abandonFold();
    return st.message();
  }

  std::string chunk;
  for (;;) {
    {
      std::lock_guard world(s.mu);
      if (!j.serialiseChunk(s.db, kFoldChunk, chunk)) break;
    }
    if (st = j.writeChunk(chunk); !st.ok()) {
      j.abandonFold();
      return st.message();
    }
  }

  {
    std::unique_lock lock(m_);
    lead(lock);
  }
  st = j.finishFold();
  j.abandonFold();
  release();
  return st.message();
}

}  // namespace vrd::api
