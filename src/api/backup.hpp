// The backup's copies of the world (store/backup.hpp), taken from the world in memory: at
// start and every period after, on a thread of their own.
#pragma once
#include <chrono>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "base/mutex.hpp"

namespace vrd::api {

// Keeps a backup in dir from now on: its own history file begun, history's entries sent
// there too (with the players' secrets). Needs history (openHistory) first.
Status openBackup(Server& s, const std::string& dir, store::FileSystem& files = store::systemFiles()) EXCLUDES(s.mu);

// One copy of the world into the backup: the cut and the world's tail under one hold of
// the world lock, then the players in chunks, each under a short hold, written without it.
Status copyToBackup(Server& s) EXCLUDES(s.mu);

class BackupLoop {
 public:
  // A copy at once, then one every period. A failed copy is logged; the next one tries again.
  explicit BackupLoop(Server& s, std::chrono::milliseconds period = std::chrono::hours(1));
  ~BackupLoop();  // stop()
  BackupLoop(const BackupLoop&) = delete;
  BackupLoop& operator=(const BackupLoop&) = delete;
  // Lets a copy under way finish, then ends the loop.
  void stop() EXCLUDES(mu_);

 private:
  Server& s_;
  Mutex mu_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace vrd::api
