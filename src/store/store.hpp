// How the world reaches the disk. A Store is chosen at start: the whole world file at
// every save, or a journal of the records that changed beside it (see journal_store.hpp).
// The group commit drives it the same way in both modes: one save at a time, its leader
// stages what the save holds under the world lock, then writes it without the lock while
// the game goes on. Every byte goes through a FileSystem (fs.hpp).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "store/fs.hpp"
#include "world/records.hpp"

namespace vrd::store {

enum class Mode { World, Journal };

using Log = std::function<void(std::string_view)>;

// What a fold needs of the world's owner: short holds of the world lock, and turns as
// the group commit's leader.
class FoldHost {
 public:
  virtual ~FoldHost() = default;
  // As the leader of a save that holds every change made so far: underLock runs under
  // the world lock (and says how many bytes the save writes), then write without it.
  // Returns what write returned.
  virtual Status save(const std::function<size_t(DB&)>& underLock, const std::function<Status()>& write) = 0;
  // Runs f under the world lock.
  virtual void withWorld(const std::function<void(const DB&)>& f) = 0;
  // Runs f as the leader, of no save of its own.
  virtual void lead(const std::function<void()>& f) = 0;
};

class Store {
 public:
  virtual ~Store() = default;

  // As the leader, under the world lock: takes what changed since the last save (the
  // players' noted changes among it). Returns the bytes the write will write.
  virtual size_t stage(DB& db) = 0;
  // As the leader, without the lock: writes what was staged and flushes it to the disk.
  // After a failure the changes stay in memory and the next save writes them.
  virtual Status write() = 0;

  // Whether the periodic save should rewrite the world file whole (by fold).
  virtual bool wantsFold() const { return false; }
  // Whether a fold should start at once, before the periodic one.
  virtual bool full() const { return false; }
  // Rewrites the world file whole, in steps through host; in world mode, a save.
  virtual Status fold(FoldHost& host) = 0;
  // Journal mode: the journal's size past which it is full.
  virtual void setLimit(uint64_t /*bytes*/) {}
  // For a hand-over of the files to another process (a binary upgrade): while held, a
  // fold under way stops at its next step, leaving the files as they were before it, and
  // a fold asked for is a plain save.
  virtual void holdFolds(bool /*held*/) {}
  // Another process may have rewritten the files since the last save (a binary upgrade
  // that was called off): the next save writes the world whole, whatever it finds.
  virtual void forgetFiles() {}
};

// Opens the store of the world file at path, loading the world over db (which holds the
// defaults): the world file, and in journal mode the journal beside it. In world mode a
// journal left beside the world file is applied, the world file written whole and the
// journal removed. A world file that is there but cannot be read, or a damaged journal,
// is an error that names the file (and the offset), and neither file is changed. log
// receives the server's notes (a torn last frame dropped, a slow save).
Status openStore(FileSystem& fs, Mode mode, const std::string& path, DB& db, Log log, std::unique_ptr<Store>& out);

// The world file's name beside it: the journal's path.
std::string journalBeside(const std::string& worldPath);

}  // namespace vrd::store
