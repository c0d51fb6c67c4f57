#include "api/server.hpp"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "api/envelope.hpp"
#include "api/guarded.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd::api {

namespace {

// Per hold of the world lock during a fold, in bytes of the file: about a millisecond's
// work, so that ticks and polls hardly notice a fold.
constexpr size_t kFoldChunk = 64 << 10;
constexpr auto kSlowSave = std::chrono::milliseconds(100);
constexpr auto kHintEvery = std::chrono::hours(1);

// World mode's save: the whole world file, from the save cache.
Committer::Outcome saveWorldFile(Server& s) EXCLUDES(s.mu) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t upTo, taken;
  const std::vector<std::string_view>* pieces;
  {
    MutexLock world(s.mu);
    upTo = s.changes;
    taken = upTo - std::exchange(s.changesTaken, upTo);
    pieces = &s.saveCache.touchedPieces(s.db, s.clock().sec());
  }
  // Only the leader touches the cache, so its pieces may be written unlocked.
  Status st = writeFileDurably(s.path, *pieces);
  size_t bytes = 0;
  for (std::string_view p : *pieces) bytes += p.size();
  s.metrics.save(st.ok(), metrics::secondsSince(start), bytes, taken);

  // A world this slow to save is better served by the journal: say so, now and then.
  const auto took = std::chrono::steady_clock::now() - start;
  auto& hinted = s.commits.hinted;
  if (st.ok() && took > kSlowSave && (!hinted || start - *hinted >= kHintEvery)) {
    hinted = start;
    s.log("Salvar o mundo levou " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms (" + s.path +
          ": " + std::to_string(bytes / 1000000) + " MB); com VRD_SAVE=journal cada " +
          "alteração grava só os registros que mudaram");
  }
  return {upTo, std::move(st)};
}

// Journal mode's save: one frame of what changed.
Committer::Outcome appendFrame(Server& s) EXCLUDES(s.mu) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t upTo, taken;
  std::string frame;
  {
    MutexLock world(s.mu);
    upTo = s.changes;
    taken = upTo - std::exchange(s.changesTaken, upTo);
    frame = s.journal->collect(s.db, s.saveCache.takeTouched(), s.clock().sec());
  }
  const size_t bytes = frame.size();
  Status st = s.journal->append(std::move(frame));
  s.metrics.save(st.ok(), metrics::secondsSince(start), bytes, taken);
  if (s.journal->full()) s.commits.foldWanted = true;
  return {upTo, std::move(st)};
}

Status runFold(Server& s) EXCLUDES(s.mu);

void foldInBackground(Server& s) {
  if (s.commits.folding.exchange(true)) return;
  MutexLock lock(s.commits.folderMu);
  if (s.commits.folder.joinable()) s.commits.folder.join();  // the previous one has ended, or is ending
  s.commits.folder = std::thread([&s] {
    guarded(s.log, "fold", [&s] {
      if (Status st = runFold(s); !st.ok()) s.log(st.message());
    });
    s.commits.folding = false;
  });
}

// Saves every change up to ticket, leading the save if nobody else is.
Status saveUpTo(Server& s, uint64_t ticket) EXCLUDES(s.mu) {
  Status st = s.commits.wait(ticket, [&s] { return s.journal ? appendFrame(s) : saveWorldFile(s); });
  if (s.commits.foldWanted.exchange(false)) foldInBackground(s);
  return st;
}

Status runFold(Server& s) {
  Journal& j = *s.journal;
  // The cut, as leader: the frame of every change so far, then the new world file opened
  // with the tail taken at the same instant. Another leader's save may serve the ticket
  // first; then try again.
  Status st;
  for (bool cut = false; !cut;) {
    uint64_t ticket;
    {
      MutexLock world(s.mu);
      ticket = changed(s);
    }
    Status appended = s.commits.wait(ticket, [&]() -> Committer::Outcome {
      uint64_t upTo;
      std::string frame, tail;
      {
        MutexLock world(s.mu);
        upTo = s.changes;
        frame = j.collect(s.db, s.saveCache.takeTouched(), s.clock().sec());
        writeWorldTail(tail, s.db);
      }
      Status a = j.append(std::move(frame));
      st = a.ok() ? j.beginFold(std::move(tail)) : a;
      cut = true;
      return {upTo, std::move(a)};
    });
    if (!appended.ok()) cut = true, st = appended;
  }
  if (!st.ok()) {
    j.abandonFold();
    return st;
  }

  std::string chunk;
  for (;;) {
    {
      MutexLock world(s.mu);
      if (!j.serialiseChunk(s.db, kFoldChunk, chunk)) break;
    }
    if (st = j.writeChunk(chunk); !st.ok()) {
      j.abandonFold();
      return st;
    }
  }
  s.commits.lead([&] { st = j.finishFold(); });
  j.abandonFold();
  return st;
}

void manifestLocked(Server& s, Response& rs) REQUIRES(s.mu) {
  reply(rs, [&](json::Writer& w) {
    s.mu.assertHeld();
    w.raw(s.configText.of(s.db.Config));
  });
}

}  // namespace

Status newServer(const std::string& path, const std::string& invite, const std::string& admin,
                 const std::string& ownerCode, std::unique_ptr<Server>& out, SaveMode mode,
                 std::function<void(std::string_view)> log) {
  auto s = std::make_unique<Server>();
  s->path = path;
  s->invite = invite;
  s->admin = admin;
  s->ownerCode = ownerCode;
  if (log) s->log = std::move(log);
  {
    MutexLock lock(s->mu);  // nobody else sees the server yet; the lock is for form's sake
    s->farm = newFarming();
    s->db.Config = defaultConfig();
    auto journal = std::make_unique<Journal>(path);
    // World mode without a journal loads as it always did.
    if (mode == SaveMode::World && !std::filesystem::exists(journal->journalPath())) {
      if (Status st = loadWorldFile(path, s->db); !st.ok() && !st.isNotFound()) return st;
    } else {
      if (Status st = journal->open(s->db, s->log); !st.ok()) return st;
      // Back to world mode: the journal's changes go into the world file, and the journal goes.
      if (mode == SaveMode::World) {
        if (Status st = journal->close(s->db); !st.ok()) return st;
      } else {
        s->journal = std::move(journal);
      }
    }
  }
  out = std::move(s);
  return {};
}

Status saveWorld(Server& s) {
  if (s.journal && s.journal->wantsFold()) return foldJournal(s);
  uint64_t ticket;
  {
    MutexLock lock(s.mu);
    ticket = changed(s);
  }
  return saveUpTo(s, ticket);
}

Status foldJournal(Server& s) {
  if (s.commits.folding.exchange(true)) {
    uint64_t ticket;
    {
      MutexLock lock(s.mu);
      ticket = changed(s);
    }
    return saveUpTo(s, ticket);
  }
  Status st = runFold(s);
  s.commits.folding = false;
  return st;
}

Response committed(Server& s, Response rs, uint64_t ticket) {
  if (ticket != 0 && !saveUpTo(s, ticket).ok()) {
    Response failed;
    fail(failed, 500, kSaveFailed);
    return failed;
  }
  return rs;
}

Response serveManifest(Server& s, const Request&) {
  Response rs;
  MutexLock lock(s.mu);
  manifestLocked(s, rs);
  return rs;
}

bool manifestAtOnce(Server& s, const Request&, Response& rs) {
  if (!s.mu.tryLock()) return false;
  MutexLock lock(s.mu, MutexLock::Adopt{});
  manifestLocked(s, rs);
  return true;
}

}  // namespace vrd::api
