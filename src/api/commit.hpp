// Group commit of the world file, or of the journal beside it.
//
// A change that must be saved before its reply takes a ticket while the world lock is
// held, then waits, without the lock, for a save that contains it. One save serves every
// change made before it started: its leader collects what changed under the lock, then
// releases the lock and writes and flushes while other requests go on. In world mode that
// is the whole world file (only the players changed since the last save are serialised
// again); in journal mode, one frame of the changed records appended to the journal. A
// failed save fails every change it held; they stay in memory and reach the disk with the
// next save.
//
// In journal mode a fold rewrites the world file and starts the journal over: the
// periodic save runs one when the journal holds anything, and a save that finds the
// journal past its bound starts one on a thread of its own. The fold leads only while it
// cuts the journal and while it ends it; in between, it serialises the players in short
// holds of the world lock and saves go on.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace vrd::api {

struct Server;

class Committer {
 public:
  Committer() = default;
  Committer(const Committer&) = delete;
  Committer& operator=(const Committer&) = delete;
  ~Committer();  // waits for a fold in progress

  // Marks a change to the world. The caller holds the world lock.
  uint64_t changed() { return ++changes_; }

  // Waits until a save holding change ticket has finished, leading that save when
  // nobody else is. The caller does not hold the world lock. Returns the save's error
  // text, empty on success.
  std::string wait(Server& s, uint64_t ticket);

  // Journal mode: saves every change so far and rewrites the world file with them,
  // starting the journal over; only saves when a fold is already running. The caller
  // does not hold the world lock. Returns the error text, empty on success.
  std::string fold(Server& s);

 private:
  struct Outcome {
    uint64_t upTo;  // the last change this save held
    std::string error;
  };
  std::string outcomeFor(uint64_t ticket) const;
  void lead(std::unique_lock<std::mutex>& lock);
  void publish(uint64_t upTo, std::string error);
  void release();
  std::string saveWorldFile(Server& s, uint64_t& upTo);
  std::string appendFrame(Server& s, uint64_t& upTo);
  std::string runFold(Server& s);
  void foldInBackground(Server& s);

  uint64_t changes_ = 0;  // guarded by the world lock
  std::mutex m_;
  std::condition_variable done_;
  bool saving_ = false;
  uint64_t saved_ = 0;           // every change up to here has been through a save
  std::deque<Outcome> recent_;   // the latest saves, oldest first
  bool foldWanted_ = false;      // the journal passed its bound
  std::chrono::steady_clock::time_point hinted_{};  // the last slow-save hint
  bool hintedOnce_ = false;

  std::atomic<bool> folding_{false};
  std::mutex folderMu_;
  std::thread folder_;  // the fold started for the journal's bound; guarded by folderMu_
};

}  // namespace vrd::api
