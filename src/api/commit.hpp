// Group commit of the world's saves, whichever store writes them (see store/store.hpp).
//
// A change that must be saved before its reply takes a ticket while the world lock is
// held, then waits, without the lock, for a save that contains it. One save serves every
// change made before it started: its leader serialises the world under the lock (only
// the players changed since the last save are written again), releases the lock, and
// writes and flushes the file while other requests go on. A failed save fails every
// change it held; they stay in memory and reach the file with the next save.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>

#include "base/mutex.hpp"
#include "base/status.hpp"

namespace vrd::api {

class Committer {
 public:
  // What one save did: the last change it held, and how it went.
  struct Outcome {
    uint64_t upTo;
    Status status;
  };

  // Waits until a save holding change ticket has finished, leading that save when
  // nobody else is: the leader calls save, which takes the world lock itself to see
  // what it writes. Returns that save's status. Should save throw, the exception goes
  // to the leader's caller and the next waiter leads instead.
  Status wait(uint64_t ticket, const std::function<Outcome()>& save) EXCLUDES(mu_);

  // Runs f as the leader, of no save of its own: for the end of a journal fold.
  void lead(const std::function<void()>& f) EXCLUDES(mu_);

 private:
  Status outcomeFor(uint64_t ticket) const REQUIRES(mu_);
  // Ends this thread's lead of the save and wakes the waiters, so that one may take it.
  void giveUpLead() EXCLUDES(mu_);

  Mutex mu_;
  CondVar done_;
  bool saving_ GUARDED_BY(mu_) = false;
  uint64_t saved_ GUARDED_BY(mu_) = 0;          // every change up to here has been through a save
  std::deque<Outcome> recent_ GUARDED_BY(mu_);  // the latest saves, oldest first
};

// The group commit and what journal mode adds to it: a fold that runs on a thread of its
// own when the journal passes its bound.
struct Commits : Committer {
  Commits() = default;
  Commits(const Commits&) = delete;
  Commits& operator=(const Commits&) = delete;
  ~Commits() { joinFold(); }

  // Waits for a fold in progress to end.
  void joinFold() EXCLUDES(folderMu);

  std::atomic<bool> folding = false;     // a fold is running
  std::atomic<bool> foldWanted = false;  // the journal passed its bound
  Mutex folderMu;
  std::thread folder GUARDED_BY(folderMu);
};

}  // namespace vrd::api
