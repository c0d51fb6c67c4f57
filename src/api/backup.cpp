/*
 * Hooks a backup store into the server's history and writes copies of the in-memory world to it.
 * openBackup must succeed before copyToBackup or a BackupLoop runs, because the copy dereferences
 * s.backup. Each copy goes out as head, players, then the tail rendered at the cut, and ends in
 * finish or abandon.
 */
#include "api/backup.hpp"

#include "base/round.hpp"
#include "store/backup.hpp"
#include "world/json_forms.hpp"

namespace vrd::api {

namespace {

// Per hold of the world lock, in bytes of the copy: about a millisecond's work.
constexpr size_t kChunk = 64 << 10;

}  // namespace

Status openBackup(Server& s, const std::string& dir, store::FileSystem& files) {
  if (!s.history) return Status::error("VRD_BACKUP_DIR precisa do histórico (VRD_HISTORY_DAYS maior que 0)");
  auto b = std::make_unique<store::Backup>(files, dir, [&s](std::string_view line) { s.log(line); });
  // Opened before s takes it over, so a failure leaves s.backup and the history's sink as they
  // were.
  if (Status st = b->open(wallMs(s)); !st.ok()) return st;
  s.backup = std::move(b);
  s.history->keepSecrets(true);
  s.history->setSink(s.backup.get());
  return {};
}

Status copyToBackup(Server& s) {
  store::Backup& b = *s.backup;
  std::string tail;
  {
    MutexLock lock(s.mu);
    b.cut(s.history->nextSeq(), s.clock().ms);
    // The audit lines no entry holds yet: the first entry after the cut brings them.
    DB rest;
    rest.Teams = s.db.Teams;
    rest.Trades = s.db.Trades;
    rest.Config = s.db.Config;
    // With AuditAdded at 120 and auditStaged at 117, the newest 3 lines are left out; the clamp
    // keeps the count within what Audit holds.
    const auto unstaged = static_cast<size_t>(
        std::clamp<int64_t>(s.db.AuditAdded - s.history->auditStaged(), 0, static_cast<int64_t>(s.db.Audit.size())));
    rest.Audit.assign(s.db.Audit.begin(), s.db.Audit.end() - static_cast<std::ptrdiff_t>(unstaged));
    writeWorldTail(tail, rest);
  }
  Status st = b.begin();
  if (st.ok()) st = b.write(kWorldHead);
  std::string cursor, chunk;
  bool started = false;
  for (bool more = st.ok(); more && st.ok();) {
    chunk.clear();
    {
      MutexLock lock(s.mu);
      // The lock was released after the last chunk, so the place is found again by key: a kept
      // iterator could have been invalidated by an erase.
      auto it = started ? s.db.Players.upper_bound(cursor) : s.db.Players.begin();
      // Size is tested before each entry, so a chunk may pass kChunk by part of one entry, and an
      // empty chunk means no players are left.
      for (; chunk.size() < kChunk && it != s.db.Players.end(); ++it) {
        chunk += playerSeparator(!started);
        writePlayerEntry(chunk, it->first, it->second);
        started = true;
        cursor = it->first;
      }
    }
    more = !chunk.empty();
    if (more) st = b.write(chunk);
  }
  if (st.ok()) st = b.write(playersEnd(!started));
  if (st.ok()) st = b.write(tail);
  if (st.ok()) st = b.finish(wallMs(s));
  if (!st.ok()) b.abandon();
  return st.prefixed("Backup: ");
}

BackupLoop::BackupLoop(Server& s, std::chrono::milliseconds period) : s_(s) {
  thread_ = std::thread([this, period] {
    for (;;) {
      runRound(s_.log, "backup", [this] {
        if (Status st = copyToBackup(s_); !st.ok()) s_.log(st.message());
      });
      MutexLock lock(mu_);
      // Counted from the end of the copy, so a slow one delays the next and never overlaps it.
      const auto due = std::chrono::steady_clock::now() + period;
      while (!stopping_ && std::chrono::steady_clock::now() < due) wake_.waitUntil(mu_, due);
      if (stopping_) return;
    }
  });
}

BackupLoop::~BackupLoop() { stop(); }

void BackupLoop::stop() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  wake_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vrd::api
