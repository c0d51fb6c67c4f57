// Group commit of the world file.
//
// A change that must be saved before its reply takes a ticket while the world lock is
// held, then waits, without the lock, for a save that contains it. One save serves every
// change made before it started: its leader serialises the world under the lock (only
// the players changed since the last save are written again), releases the lock, and
// writes and flushes the file while other requests go on. A failed save fails every
// change it held; they stay in memory and reach the file with the next save.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vrd::api {

struct Server;

class Committer {
 public:
  // Marks a change to the world. The caller holds the world lock.
  uint64_t changed() { return ++changes_; }

  // Waits until a save holding change ticket has finished, leading that save when
  // nobody else is. The caller does not hold the world lock. Returns the save's error
  // text, empty on success.
  std::string wait(Server& s, uint64_t ticket);

 private:
  struct Outcome {
    uint64_t upTo;  // the last change this save held
    std::string error;
  };
  std::string outcomeFor(uint64_t ticket) const;

  uint64_t changes_ = 0;  // guarded by the world lock
  std::mutex m_;
  std::condition_variable done_;
  bool saving_ = false;
  uint64_t saved_ = 0;           // every change up to here has been through a save
  std::deque<Outcome> recent_;   // the latest saves, oldest first
};

}  // namespace vrd::api
