// Saving: how the world's changes reach the disk, whichever store writes them (see
// store/store.hpp). One object, the server's Saver, owns all of it: the group commit, the
// journal's folds and the hand-over of the files to another process.
//
// Group commit. A change that must be saved before its reply takes a ticket while the
// world lock is held, then waits, without the lock, for a save that contains it. One save
// serves every change made before it started: its leader serialises the world under the
// lock (only the players changed since the last save are written again), releases the
// lock, and writes and flushes the file while other requests go on. A failed save fails
// every change it held; they stay in memory and reach the file with the next save.
//
// Folds (journal mode). When a save leaves the journal past its bound, the next commit
// starts a fold on the saver's own thread: the world file is rewritten in steps, each a
// short hold of the world lock, and the journal starts over. The periodic save folds on
// the calling thread instead, when the journal holds anything.
//
// Hand-over. Before another process reads the files (a binary upgrade) the saver saves
// every change, stops a fold under way and starts none until the files are taken back.
//
// Locking: the saver's own lock guards its state below; it is never held while the
// world lock is taken or a file written, so it nests with nothing.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "base/mutex.hpp"
#include "base/status.hpp"
#include "store/store.hpp"

namespace vrd::api {

class Saver {
 public:
  explicit Saver(Server& s) : s_(s) {}
  ~Saver();  // waits for a fold still running, which uses the server
  Saver(const Saver&) = delete;
  Saver& operator=(const Saver&) = delete;

  // Opens the store of the world file at path and loads the world over the server's
  // (store/store.hpp says how), before anything is saved.
  Status openStore(store::FileSystem& files, store::Mode mode, const std::string& path, store::Log log) EXCLUDES(s_.mu);
  // Journal mode: the journal's size past which a fold starts.
  void setJournalLimit(uint64_t bytes) { store_->setLimit(bytes); }

  // The commit of a change: waits until a save holding change ticket has finished,
  // leading that save when nobody else is, and returns that save's status. Starts a
  // fold when the journal has passed its bound.
  Status commitUpTo(uint64_t ticket) EXCLUDES(s_.mu, mu_);

  // Saves every change so far; in journal mode it also rewrites the world file when the
  // journal holds anything. The periodic save, and the last one before an orderly stop.
  Status saveWorld() EXCLUDES(s_.mu, mu_);

  // Journal mode: saves every change so far and rewrites the world file with them,
  // starting the journal over; only saves when a fold is already running.
  Status foldJournal() EXCLUDES(s_.mu, mu_);

  // Before another process reads the files (a binary upgrade), while nothing changes the
  // world: saves every change so far, stops a fold under way at its next step (the
  // journal holds what it would have written) and starts none until takeFilesBack.
  Status handFilesOver() EXCLUDES(s_.mu, mu_);
  // After a hand-over that did not happen: folds go on, and the next save writes the
  // world whole, since the other process may have rewritten the files meanwhile.
  void takeFilesBack() EXCLUDES(s_.mu, mu_);

 private:
  class Host;  // what a fold asks of the saver

  // What one save did: the last change it held, and how it went.
  struct Saved {
    uint64_t upTo;
    Status status;
  };

  // Where the journal's fold stands.
  enum class Fold {
    Idle,     // none running, none due
    Due,      // the journal passed its bound: the next commit starts one
    Running,  // one is running, on the saver's thread or on a caller's
  };
  // Who may write the files.
  enum class Files {
    Ours,        // this process
    HandedOver,  // another process may be reading them: no fold starts
  };

  // The group commit: waits until a save holding change ticket has finished, leading
  // that save when nobody else is. The leader calls save, which takes the world lock
  // itself to see what it writes. Should save throw, the exception goes to the leader's
  // caller and the next waiter leads instead.
  Status waitFor(uint64_t ticket, const std::function<Saved()>& save) EXCLUDES(mu_);
  // Runs f as the leader, of no save of its own: for the end of a journal fold.
  void lead(const std::function<void()>& f) EXCLUDES(mu_);
  Status statusOf(uint64_t ticket) const REQUIRES(mu_);
  // Ends this thread's lead of the save and wakes the waiters, so that one may take it.
  void giveUpLead() EXCLUDES(mu_);

  // One save, led by the calling thread: stage runs under the world lock and says how
  // many bytes write, run without it, will write.
  Saved leadSave(const std::function<size_t(DB&)>& stage, const std::function<Status()>& write) EXCLUDES(s_.mu, mu_);
  Saved leadSave() EXCLUDES(s_.mu, mu_);
  // A ticket for every change made so far, taken under the world lock.
  uint64_t takeTicket() EXCLUDES(s_.mu);

  Status runFold() EXCLUDES(s_.mu, mu_);
  // Starts the fold that is due on the saver's thread.
  void foldInBackground() EXCLUDES(mu_);
  // Waits for the saver's thread to end.
  void joinFold() EXCLUDES(mu_);

  Server& s_;
  // How the world reaches the disk: used by the leader only, which stages a save under
  // the world lock and writes it without.
  std::unique_ptr<store::Store> store_;
  uint64_t taken_ GUARDED_BY(s_.mu) = 0;  // the changes the saves have taken up so far

  Mutex mu_;
  CondVar done_;
  bool saving_ GUARDED_BY(mu_) = false;       // a save has its leader
  uint64_t saved_ GUARDED_BY(mu_) = 0;        // every change up to here has been through a save
  std::deque<Saved> recent_ GUARDED_BY(mu_);  // the latest saves, oldest first
  Fold fold_ GUARDED_BY(mu_) = Fold::Idle;
  Files files_ GUARDED_BY(mu_) = Files::Ours;
  std::thread folder_ GUARDED_BY(mu_);  // runs the folds started by commits
};

}  // namespace vrd::api
