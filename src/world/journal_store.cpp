/*
 * Keeps the world on disk as one full file plus a journal of the changes made since. A start loads
 * the file, replays the frames it lacks and leaves the writer ready; the world file's size and
 * checksum, its stamp, tie the two together. Saving appends frames, and payloads that failed wait
 * in a queue. A fold rewrites the world file while frames keep arriving: it begins at a cut,
 * alternates serialising and writing until no player is left, then finishes, with its progress
 * held in fold_ between calls.
 */
#include "world/journal_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "world/crc32c.hpp"
#include "world/json_forms.hpp"
#include "world/world.hpp"

namespace vrd {

namespace {

std::string besideWorld(const std::string& worldPath) {
  return (std::filesystem::path(worldPath).parent_path() / "world.journal").string();
}

Status fail(const char* what, const std::string& path) {
  return Status::error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Loads the world file over db; its stamp tells which journal extends it.
Status loadWorld(const std::string& path, DB& db, WorldStamp& stamp, std::atomic<bool>& exists) {
  std::string bytes;
  bool missing;
  // A missing world file starts an empty world; one that cannot be read stops the start.
  Status read = readWholeFile(path, bytes, missing);
  exists = read.ok();
  // Without a world file the stamp stays at this default, which is also the base of a journal
  // started then, so the next start still matches them.
  stamp = WorldStamp{};
  if (!exists) return missing ? Status{} : read;
  if (std::string error = readWorld(bytes, db); !error.empty()) return Status::error(error);
  stamp = stampOf(bytes);
  return {};
}

}  // namespace

Journal::Journal(std::string worldPath) : worldPath_(std::move(worldPath)), journalPath_(besideWorld(worldPath_)) {}

Status Journal::open(DB& db, const std::function<void(std::string_view)>& log) {
  WorldStamp stamp;
  if (Status s = loadWorld(worldPath_, db, stamp, worldExists_); !s.ok()) return s;

  std::string bytes;
  bool missing;
  if (Status s = readWholeFile(journalPath_, bytes, missing); !s.ok()) {
    if (!missing) return s;
    if (Status r = writer_.restart(journalPath_, stamp, {}, 0, 1); !r.ok()) return r;
    tracker_.reset(db);
    return {};
  }
  JournalImage image;
  std::vector<Frame> frames;
  if (Status s = parseJournal(bytes, journalPath_, image); !s.ok()) return s;
  if (Status s = framesFor(image, stamp, journalPath_, frames); !s.ok()) return s;
  // Order matters: a frame holds whole records, so a later one replaces what an earlier one
  // stored.
  for (const Frame& f : frames)
    if (Status s = applyChanges(f.payload, db); !s.ok())
      return Status::error(journalPath_ + ": frame at offset " + std::to_string(f.offset) + " cannot be applied (" +
                           s.message() + "); neither the journal nor the world file was changed");
  if (image.torn)
    log(journalPath_ + ": o último quadro, incompleto a partir do byte " + std::to_string(image.validEnd) +
        ", foi descartado (nunca foi confirmado)");
  tracker_.reset(db);

  const bool clean = image.base == stamp && frames.size() == image.frames.size();
  if (clean) {
    uint64_t next = image.frames.empty() ? 1 : image.frames.back().seq + 1;
    return writer_.open(journalPath_, image.validEnd, image.frames.size(), next);
  }
  // The journal reached past a fold, or began on an older world file: a fresh one holds
  // just the frames applied, numbered afresh.
  std::string carried;
  // With changes 1 to 5, a fold frame 6 and a cut at 3, frames 4 and 5 are left and become 1 and
  // 2; the next is 3.
  for (size_t i = 0; i < frames.size(); ++i) carried += encodeFrame(i + 1, FrameKind::Changes, frames[i].payload);
  return writer_.restart(journalPath_, stamp, carried, frames.size(), frames.size() + 1);
}

Status Journal::close(const DB& db) {
  if (Status st = save(db, worldPath_); !st.ok()) return st;
  if (std::remove(journalPath_.c_str()) != 0 && errno != ENOENT) return fail("remove", journalPath_);
  syncParent(journalPath_);
  return {};
}

// A payload leaves the queue only once flushed. If A failed, appending B writes A first, and an
// empty payload still retries A.
Status Journal::append(std::string payload) {
  if (!payload.empty()) unwritten_.push_back(std::move(payload));
  while (!unwritten_.empty()) {
    if (Status s = writer_.append(FrameKind::Changes, unwritten_.front()); !s.ok()) return s;
    unwritten_.erase(unwritten_.begin());
  }
  return {};
}

Status Journal::beginFold(std::string tail) {
  abandonFold();
  // The cut: every change made so far is in a flushed frame up to here, and the new world
  // file will hold them all.
  if (!unwritten_.empty()) return Status::error("a frame is still unwritten");
  std::string tmp = worldPath_ + ".tmp";
  fold_.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fold_.fd < 0) return fail("open", tmp);
  // If the next number is 8, the cut is 7: frames from 8 on carry over.
  fold_.cutSeq = writer_.nextSeq() - 1;
  fold_.cutEnd = writer_.size();
  fold_.cutFrames = writer_.frames();
  fold_.tail = std::move(tail);
  fold_.cursor.clear();
  fold_.started = false;
  fold_.stamp = WorldStamp{0, 0};
  return writeChunk(kWorldHead);
}

bool Journal::serialiseChunk(const DB& db, size_t bytes, std::string& chunk) {
  chunk.clear();
  // The world may change between chunks, so the place is kept as a name, which works even if that
  // player is gone. One changed after being written is stale in the file, but its frame lies past
  // the cut.
  auto it = fold_.started ? db.Players.upper_bound(fold_.cursor) : db.Players.begin();
  for (; chunk.size() < bytes && it != db.Players.end(); ++it) {
    chunk += playerSeparator(!fold_.started);
    writePlayerEntry(chunk, it->first, it->second);
    fold_.started = true;
    fold_.cursor = it->first;
  }
  return !chunk.empty();
}

Status Journal::writeChunk(std::string_view chunk) {
  // Summed chunk by chunk, this must equal stampOf over the whole file, which the next start
  // compares. It advances before the write, so a failed chunk cannot simply be sent again.
  fold_.stamp.size += static_cast<int64_t>(chunk.size());
  fold_.stamp.crc = crc32c(fold_.stamp.crc, chunk);
  while (!chunk.empty()) {
    ssize_t n = ::write(fold_.fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write", worldPath_ + ".tmp");
    chunk.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status Journal::finishFold() {
  const std::string tmp = worldPath_ + ".tmp";
  if (Status s = writeChunk(playersEnd(!fold_.started)); !s.ok()) return s;
  if (Status s = writeChunk(fold_.tail); !s.ok()) return s;
  if (::fdatasync(fold_.fd) != 0) return fail("sync", tmp);
  int fd = fold_.fd;
  // Cleared first so that abandonFold cannot close the descriptor a second time.
  fold_.fd = -1;
  if (::close(fd) != 0) return fail("close", tmp);

  // Before the rename: should the process die between it and the journal's restart, the
  // next start knows which frames the new world file already holds.
  const uint64_t foldStart = writer_.size();
  const size_t foldFrames = writer_.frames();
  if (Status s = writer_.append(FrameKind::Fold, foldPayload({fold_.stamp, fold_.cutSeq})); !s.ok()) return s;
  // The fold frame is not carried over, so its number is free again: after carried frames 8 and 9
  // and a fold frame 10, the new journal continues at 10 without a gap.
  const uint64_t foldSeq = writer_.nextSeq() - 1;
  if (std::rename(tmp.c_str(), worldPath_.c_str()) != 0) return fail("rename", tmp);
  syncParent(worldPath_);
  worldExists_ = true;

  // The frames appended while the world file was written carry over.
  std::string carried;
  if (Status s = writer_.tail(fold_.cutEnd, carried); !s.ok()) return s;
  // The tail read includes the fold frame just appended; this cuts it off. From a cut at 1000 with
  // the fold frame at 1600, 600 bytes remain.
  carried.resize(foldStart - fold_.cutEnd);
  return writer_.restart(journalPath(), fold_.stamp, carried, foldFrames - fold_.cutFrames, foldSeq)
      .prefixed("the world file was written, but the journal was not started over: ");
}

// Harmless when no fold is open. The temporary file stays until the next beginFold truncates it.
void Journal::abandonFold() {
  if (fold_.fd >= 0) ::close(fold_.fd);
  fold_.fd = -1;
}

}  // namespace vrd
