#include "store/journal_store.hpp"

#include "store/crc32c.hpp"
#include "world/json_forms.hpp"

namespace vrd::store {

namespace {

// Per hold of the world lock during a fold, in bytes of the file: about a millisecond's
// work, so that ticks and polls hardly notice a fold.
constexpr size_t kFoldChunk = 64 << 10;

// Reads a file that may not be there: there tells whether it was.
Status readIfThere(FileSystem& fs, const std::string& path, std::string& out, bool& there) {
  Status st = fs.read(path, out);
  there = st.ok();
  return st.isNotFound() ? Status{} : st;
}

}  // namespace

JournalStore::JournalStore(FileSystem& fs, std::string worldPath, Log log)
    : fs_(fs),
      worldPath_(std::move(worldPath)),
      journalPath_(journalBeside(worldPath_)),
      log_(std::move(log)),
      writer_(fs) {}

Status JournalStore::open(DB& db) {
  std::string world, journal, unfinished;
  bool worldThere, journalThere, unfinishedThere;
  if (Status st = readIfThere(fs_, worldPath_, world, worldThere); !st.ok()) return st;
  WorldStamp stamp = worldThere ? stampOf(world) : WorldStamp{};
  if (Status st = readIfThere(fs_, journalPath_, journal, journalThere); !st.ok()) return st;

  JournalImage image;
  std::vector<Frame> frames;
  if (journalThere) {
    if (Status st = parseJournal(journal, journalPath_, image); !st.ok()) return st;
    if (Status st = framesFor(image, stamp, journalPath_, frames); !st.ok()) {
      // A whole save stopped between its two renames: the fresh journal is in place, and
      // extends the world file still under its temporary name. Finish the save.
      const std::string tmp = worldPath_ + ".tmp";
      if (Status r = readIfThere(fs_, tmp, unfinished, unfinishedThere);
          !r.ok() || !unfinishedThere || !(stampOf(unfinished) == image.base))
        return st;
      if (Status r = framesFor(image, image.base, journalPath_, frames); !r.ok()) return r;
      if (Status r = fs_.rename(tmp, worldPath_); !r.ok()) return r;
      if (Status r = fs_.syncDir(worldPath_); !r.ok()) return r;
      world = std::move(unfinished);
      stamp = image.base;
      worldThere = true;
    }
  }
  if (worldThere)
    if (std::string error = readWorld(world, db); !error.empty()) return Status::error(std::move(error));
  worldExists_ = worldThere;
  for (const Frame& f : frames)
    if (Status s = applyChanges(f.payload, db); !s.ok())
      return damaged(journalPath_,
                     "frame at offset " + std::to_string(f.offset) + " cannot be applied (" + s.message() + ")");
  if (image.torn)
    log_(journalPath_ + ": o último quadro, incompleto a partir do byte " + std::to_string(image.validEnd) +
         ", foi descartado (nunca foi confirmado)");
  tracker_.reset(db);
  (void)db.Players.takeChanges();  // the world as loaded counts as written

  if (!journalThere) return writer_.restart(journalPath_, stamp, {}, 0, 1);
  if (image.current && image.base == stamp && frames.size() == image.frames.size()) {
    const uint64_t next = image.frames.empty() ? 1 : image.frames.back().seq + 1;
    return writer_.open(journalPath_, image.validEnd, image.frames.size(), next);
  }
  // The journal reached past a fold, began on an older world file or has the first
  // layout: a fresh one holds just the frames applied, numbered afresh.
  std::string carried;
  for (size_t i = 0; i < frames.size(); ++i) carried += encodeFrame(i + 1, FrameKind::Changes, frames[i].payload);
  return writer_.restart(journalPath_, stamp, carried, frames.size(), frames.size() + 1);
}

Status JournalStore::close(DB& db) {
  std::string bytes = serializeWorld(db);
  std::string_view whole = bytes;
  if (Status st = writeDurably(fs_, worldPath_, {&whole, 1}); !st.ok()) return st;
  if (Status st = fs_.remove(journalPath_); !st.ok()) return st;
  return fs_.syncDir(journalPath_);
}

size_t JournalStore::stage(DB& db) {
  auto changes = db.Players.takeChanges();
  if (writer_.broken() || changes.all) {
    // Nothing can be appended (or nobody knows what changed): the world file, whole.
    whole_ = serializeWorld(db);
    tracker_.reset(db);
    frame_.clear();
    return whole_.size();
  }
  frame_ = tracker_.collect(db, changes.keys);
  return frame_.size();
}

Status JournalStore::write() {
  if (!whole_.empty()) {
    Status st = rewriteWhole();
    whole_ = std::string();  // a world's worth of memory, given back
    return st;
  }
  if (frame_.empty()) return {};
  return writer_.append(FrameKind::Changes, std::exchange(frame_, {}));
}

Status JournalStore::rewriteWhole() {
  const std::string tmp = worldPath_ + ".tmp";
  const WorldStamp stamp = stampOf(whole_);
  {
    std::unique_ptr<WritableFile> f;
    if (Status st = fs_.create(tmp, f); !st.ok()) return st;
    if (Status st = f->append(whole_); !st.ok()) return st;
    if (Status st = f->sync(); !st.ok()) return st;
  }
  // The fresh journal first: until the world file's rename, a start finds the journal
  // extending world.json.tmp and completes the save. Until the world file is in place
  // too, nothing is appended.
  if (Status st = writer_.restart(journalPath_, stamp, {}, 0, 1); !st.ok()) return st;
  ++restarts_;  // a fold begun before this one holds an older world: it must not finish
  writer_.setBroken(true);
  if (Status st = fs_.rename(tmp, worldPath_); !st.ok()) return st;
  if (Status st = fs_.syncDir(worldPath_); !st.ok()) return st;
  worldExists_ = true;
  writer_.setBroken(false);
  return {};
}

Status JournalStore::fold(FoldHost& host) {
  if (held_) return host.save([this](DB& db) { return stage(db); }, [this] { return write(); });
  // The cut, as one save: the frame of every change so far, and the world's tail taken at
  // the same instant.
  std::string tail;
  bool whole = false;
  Status begun;
  Status saved = host.save(
      [&](DB& db) {
        const size_t bytes = stage(db);
        whole = !whole_.empty();
        if (!whole) writeWorldTail(tail, db);
        return bytes;
      },
      [&] {
        Status st = write();
        if (st.ok() && !whole) begun = beginFold(std::move(tail));
        return st;
      });
  if (!saved.ok() || whole) return saved;  // a whole world file was just written
  Status st = begun;
  for (bool more = st.ok(); more;) {
    if (held_) {
      // The journal holds everything; the world file stays as it was.
      fold_.file.reset();
      (void)fs_.remove(worldPath_ + ".fold");
      return Status::error(worldPath_ + ": the fold stops here, the files are handed over");
    }
    std::string chunk;
    host.withWorld([&](const DB& db) {
      chunk.clear();
      auto it = fold_.started ? db.Players.upper_bound(fold_.cursor) : db.Players.begin();
      for (; chunk.size() < kFoldChunk && it != db.Players.end(); ++it) {
        chunk += playerSeparator(!fold_.started);
        writePlayerEntry(chunk, it->first, it->second);
        fold_.started = true;
        fold_.cursor = it->first;
      }
    });
    more = !chunk.empty();
    if (more) st = fold_.file->append(chunk);
    if (!st.ok()) break;
    fold_.stamp.size += static_cast<int64_t>(chunk.size());
    fold_.stamp.crc = crc32c(fold_.stamp.crc, chunk);
  }
  if (st.ok()) host.lead([&] { st = finishFold(); });
  fold_.file.reset();
  return st;
}

Status JournalStore::beginFold(std::string tail) {
  // The cut: every change made so far is in a flushed frame up to here, and the new world
  // file will hold them all. It has a name of its own, since a whole save may write
  // world.json.tmp while the fold goes on.
  if (Status st = fs_.create(worldPath_ + ".fold", fold_.file); !st.ok()) return st;
  fold_.cutSeq = writer_.nextSeq() - 1;
  fold_.cutEnd = writer_.size();
  fold_.cutFrames = writer_.frames();
  fold_.restarts = restarts_;
  fold_.tail = std::move(tail);
  fold_.cursor.clear();
  fold_.started = false;
  fold_.stamp = WorldStamp{static_cast<int64_t>(kWorldHead.size()), crc32c(0, kWorldHead)};
  return fold_.file->append(kWorldHead);
}

Status JournalStore::finishFold() {
  if (writer_.broken() || fold_.restarts != restarts_)
    return Status::error(journalPath_ + ": a write failed during the fold, which stops here");
  const std::string tmp = worldPath_ + ".fold";
  const std::string_view end[] = {playersEnd(!fold_.started), fold_.tail};
  if (Status st = fold_.file->append(end); !st.ok()) return st;
  for (std::string_view piece : end) {
    fold_.stamp.size += static_cast<int64_t>(piece.size());
    fold_.stamp.crc = crc32c(fold_.stamp.crc, piece);
  }
  if (Status st = fold_.file->sync(); !st.ok()) return st;
  fold_.file.reset();

  // Before the rename: should the process die between it and the journal's restart, the
  // next start knows which frames the new world file already holds.
  const uint64_t foldStart = writer_.size();
  const size_t foldFrames = writer_.frames();
  if (Status st = writer_.append(FrameKind::Fold, foldPayload({fold_.stamp, fold_.cutSeq})); !st.ok()) return st;
  const uint64_t foldSeq = writer_.nextSeq() - 1;
  if (Status st = fs_.rename(tmp, worldPath_); !st.ok()) return st;
  // Whichever world file a power cut leaves, the journal as it stands extends it.
  if (Status st = fs_.syncDir(worldPath_); !st.ok()) return st;
  worldExists_ = true;

  // The frames appended while the world file was written carry over.
  std::string carried;
  if (Status st = writer_.tail(fold_.cutEnd, carried); !st.ok()) return st;
  carried.resize(foldStart - fold_.cutEnd);
  return writer_.restart(journalPath_, fold_.stamp, carried, foldFrames - fold_.cutFrames, foldSeq)
      .prefixed("the world file was written, but the journal was not started over: ");
}

}  // namespace vrd::store
