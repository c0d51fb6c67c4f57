// Journal mode: a save appends a frame of the records that changed to the journal beside
// the world file; a fold rewrites the world file and starts the journal over.
//
// A fold runs in steps (see fold): the frame of everything so far, and the world's tail,
// taken as one save (the cut), then the new world file opened; the players written in
// chunks (each serialised under a short hold of the world lock, written without it);
// then, as leader again, a fold frame naming the new world file and the cut, the rename,
// and a fresh journal holding the frames appended meanwhile.
//
// After a failed append the journal is never appended to again (its content is unknown):
// the next save writes the whole world file through the durable path and starts a fresh
// journal on it, so saving recovers once the disk does. That save renames the fresh
// journal into place before the world file, and a start that finds the journal extending
// world.json.tmp rather than world.json completes it.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "store/changes.hpp"
#include "store/journal.hpp"
#include "store/store.hpp"

namespace vrd::store {

class JournalStore final : public Store {
 public:
  // Beyond this many bytes the journal asks for a fold.
  static constexpr uint64_t kDefaultLimit = 64ull << 20;

  JournalStore(FileSystem& fs, std::string worldPath, Log log);

  // Start-up: loads the world file over db and applies the journal beside it, if any.
  // Leaves the journal ready to append to. Touches neither file when it fails.
  Status open(DB& db);
  // Back to world mode: writes the world file whole (db holds what open loaded) and
  // removes the journal.
  Status close(DB& db);

  size_t stage(DB& db) override;
  Status write() override;
  bool wantsFold() const override { return writer_.frames() > 0 || !worldExists_ || writer_.broken(); }
  bool full() const override { return writer_.size() > limit_; }
  Status fold(FoldHost& host) override;
  void setLimit(uint64_t bytes) override { limit_ = bytes; }
  void holdFolds(bool held) override { held_ = held; }
  // The journal open here may no longer be the one beside the world file.
  void forgetFiles() override { writer_.setBroken(true); }

  const std::string& journalPath() const { return journalPath_; }

 private:
  Status rewriteWhole();
  Status beginFold(std::string tail);
  Status finishFold();

  FileSystem& fs_;
  std::string worldPath_;
  std::string journalPath_;
  Log log_;
  JournalWriter writer_;
  ChangeTracker tracker_;
  std::atomic<uint64_t> limit_ = kDefaultLimit;
  std::atomic<bool> worldExists_ = false;  // read by the periodic save
  std::atomic<bool> held_ = false;         // see holdFolds

  // What the next write writes: a frame, or the whole world when the journal cannot be
  // appended to.
  std::string frame_;
  std::string whole_;
  uint64_t restarts_ = 0;  // journals started afresh by a whole save

  // The fold in progress.
  struct Fold {
    std::unique_ptr<WritableFile> file;
    uint64_t cutSeq = 0;  // the last frame the new world file holds
    uint64_t cutEnd = 0;  // where the frames after it start
    size_t cutFrames = 0;
    uint64_t restarts = 0;  // restarts_ at the cut
    std::string tail;
    std::string cursor;    // the last player written
    bool started = false;  // a player was written
    WorldStamp stamp{0, 0};
  } fold_;
};

}  // namespace vrd::store
