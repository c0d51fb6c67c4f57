// Every saved change, kept for the operator to read and undo.
//
// Each save that changes a player, a team, a trade or the configuration adds one entry:
// the records as the world file holds them (the players without their secrets), the
// save's time in milliseconds and the audit lines it wrote. The save's leader stages the
// entry under the world lock, as it stages the save, and hands it over once the save is
// on the disk; a flush, at least once a second and never on a reply's path, appends the
// entries to the open segment of history/ and flushes it. A power cut may cost history
// its last second, never the world a change.
//
// history/ holds segments named by the time of their first entry (15 digits, so that
// names sort as times): the open one, NAME.log, raw frames; closed ones, NAME.zst, the
// same frames in compressed blocks (history_file.hpp). A segment closes when it is large
// and at every start; one whose successor began before the kept days is removed. Damage
// is logged with the file and offset and skipped: nothing here stops a start, a save or a
// read of the rest. Both save modes keep the same history.
//
// Threads: stage and written are the save leader's (one at a time); flush, scan and the
// flusher take the history's own locks, never the world's.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.hpp"
#include "base/status.hpp"
#include "store/fs.hpp"
#include "store/history_file.hpp"
#include "store/store.hpp"
#include "world/records.hpp"

namespace vrd::store {

// Where history's entries go besides history/: a backup (backup.hpp).
class HistorySink {
 public:
  virtual ~HistorySink() = default;
  // One entry's frames, its players' secrets among them; seq numbers the entries in the
  // order their saves staged them (see History::nextSeq).
  virtual void append(uint64_t seq, std::string_view frames) = 0;
  // After the entries of one flush: to the disk.
  virtual void sync() = 0;
};

class History {
 public:
  struct Options {
    std::string dir;       // history/ in the data directory
    int64_t keepDays = 7;  // entries older than this go
    uint64_t segmentBytes = 8u << 20;
  };

  History(FileSystem& fs, Options o, Log log);
  ~History();  // stop()
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // At start: closes the segments left open, drops those past the kept days, and takes
  // the world as loaded as written. Only a directory that cannot be made is an error.
  Status open(const DB& db, int64_t nowMs) EXCLUDES(io_);

  // As the save's leader, under the world lock, before the store takes the noted changes:
  // the entry of what the save changes.
  void stage(const DB& db, int64_t atMs);
  // After the save's write: the entry is history once ok; after a failure it goes with
  // the next save that succeeds.
  void written(bool ok) EXCLUDES(queueMu_);

  // Appends the entries saved since the last flush and flushes them to the disk; closes a
  // segment grown large; drops those past the kept days.
  void flush(int64_t nowMs) EXCLUDES(io_);
  // A flush at least every period, on a thread of its own, until stop() (which flushes
  // once more). clock gives the time in milliseconds.
  void start(std::function<int64_t()> clock, std::chrono::milliseconds period = std::chrono::milliseconds(200));
  void stop();
  // Another process may have written history/ meanwhile (an upgrade called off): the next
  // entry starts a segment of its own.
  void forgetFiles() EXCLUDES(io_);

  void setSink(HistorySink* sink) { sink_ = sink; }
  // The number the next entry staged will have. Read under the world lock, under which
  // entries are staged, it cuts the entries in two: those of the saves before, and after.
  uint64_t nextSeq() const { return seq_; }
  // Likewise: how many of the world's audit lines (counted as DB::AuditAdded) the staged
  // entries hold.
  int64_t auditStaged() const { return audit_; }
  // With secrets: the Secrets frames the sink needs come with every entry.
  void keepSecrets(bool keep) { secrets_ = keep; }

  // Calls f with every entry saved in [from, to] (ms), oldest first, whose payload holds
  // needle (empty: every entry), the entries not yet flushed included.
  void scan(int64_t from, int64_t to, std::string_view needle,
            const std::function<void(int64_t at, std::string_view payload)>& f) EXCLUDES(io_);

  const std::string& dir() const { return o_.dir; }

 private:
  struct Entry {
    uint64_t seq = 0;
    int64_t at = 0;
    std::string payload;
    std::string secrets;
  };
  struct Segment {
    std::string name;  // without the extension
    int64_t first = 0;
    bool open = false;  // .log, else .zst
  };

  std::vector<Segment> segments() REQUIRES(io_);
  void writeQueued() REQUIRES(io_) EXCLUDES(queueMu_);
  Status closeSegment(const std::string& name) REQUIRES(io_);
  void prune(int64_t nowMs) REQUIRES(io_);
  void note(const std::string& file, const history::Skipped& s) REQUIRES(io_);

  FileSystem& fs_;
  const Options o_;
  Log log_;
  std::atomic<HistorySink*> sink_ = nullptr;
  std::atomic<bool> secrets_ = false;

  // The leader's: what was last written of each record.
  Map<uint64_t> players_;  // a digest of each player's text and secrets
  Map<Player> recent_;     // the players of the last save's noted changes, as they were
  Map<Team> teams_;
  Map<Trade> trades_;
  std::string config_;
  int64_t audit_ = 0;
  std::atomic<uint64_t> seq_ = 0;
  std::vector<Entry> staged_;  // the entry of the save under way, and any a failed save left

  Mutex queueMu_;
  std::vector<Entry> queue_ GUARDED_BY(queueMu_);  // saved, not yet appended

  Mutex io_;  // the files
  std::unique_ptr<WritableFile> file_ GUARDED_BY(io_);
  std::string fileName_ GUARDED_BY(io_);
  uint64_t fileSize_ GUARDED_BY(io_) = 0;
  std::set<std::pair<std::string, uint64_t>> noted_ GUARDED_BY(io_);  // damage already logged

  Mutex runMu_;
  CondVar wake_;
  bool stopping_ GUARDED_BY(runMu_) = false;
  std::thread flusher_;
};

}  // namespace vrd::store
