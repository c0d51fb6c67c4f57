// Saving in journal mode: the journal file beside the world file, what changed since its
// last frame, and the fold that rewrites the world file and starts the journal over.
//
// Who calls what: the group commit's leader (one at a time) calls collect under the
// world lock and append without it. A fold runs as a leader too, in steps: beginFold
// (the frame of everything so far, and the world's tail, under the lock, then flushed
// as the cut), the players written in chunks through writeChunk (each serialised under
// a short hold of the world lock, written without it), then finishFold as a leader
// again: a fold frame naming the new world file and the cut, the rename, and a fresh
// journal holding the frames appended meanwhile.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "world/changes.hpp"
#include "world/journal.hpp"
#include "world/records.hpp"
#include "world/status.hpp"

namespace vrd {

class Journal {
 public:
  // Beyond this many bytes the journal asks for a fold.
  static constexpr uint64_t kDefaultLimit = 64ull << 20;

  explicit Journal(std::string worldPath);

  // Start-up: loads the world file over db (which holds the defaults) and applies the
  // journal beside it, if any. Leaves the journal ready to append to. log receives the
  // note about a dropped torn frame. Touches neither file when it fails.
  Status open(DB& db, const std::function<void(std::string_view)>& log);

  // Folds the journal beside the world file into it and removes it: for a data directory
  // going back to world mode. db holds what open loaded.
  Status close(const DB& db);

  // Under the world lock: the frame of the changes since the last one, empty when none.
  std::string collect(const DB& db, std::vector<std::string> touched, int64_t now) {
    return tracker_.collect(db, std::move(touched), now);
  }
  // As leader, without the world lock: writes and flushes the frame (with any earlier one
  // that failed to be written, first). An empty frame writes nothing.
  Status append(std::string payload);

  // Whether the periodic save should fold: the journal holds frames, or there is no
  // world file yet.
  bool wantsFold() const { return writer_.frames() > 0 || !worldExists_; }
  // Whether the journal has grown past its bound.
  bool full() const { return writer_.size() > limit_; }
  void setLimit(uint64_t bytes) { limit_ = bytes; }

  // The fold's steps; see the top of this file.
  // As leader, after the frame of every change so far was appended: opens the new world
  // file, whose players follow and whose tail (teams to audit) was taken with that frame.
  Status beginFold(std::string tail);
  // Under the world lock: serialises the players after the last one written into chunk,
  // until it holds about bytes. Returns false when none was left.
  bool serialiseChunk(const DB& db, size_t bytes, std::string& chunk);
  Status writeChunk(std::string_view chunk);  // without the lock
  Status finishFold();                        // as leader
  void abandonFold();

  const std::string& worldPath() const { return worldPath_; }
  const std::string& journalPath() const { return writer_.path().empty() ? journalPath_ : writer_.path(); }

 private:
  std::string worldPath_;
  std::string journalPath_;
  JournalWriter writer_;
  ChangeTracker tracker_;
  std::vector<std::string> unwritten_;  // frames whose write failed, oldest first
  uint64_t limit_ = kDefaultLimit;
  std::atomic<bool> worldExists_ = false;  // read by the periodic save

  // The fold in progress.
  struct Fold {
    int fd = -1;
    uint64_t cutSeq = 0;  // the last frame the new world file holds
    uint64_t cutEnd = 0;  // where the frames after it start
    size_t cutFrames = 0;
    std::string tail;
    std::string cursor;    // the last player written
    bool started = false;  // a player was written
    WorldStamp stamp{0, 0};
  } fold_;
};

}  // namespace vrd
