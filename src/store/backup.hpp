// A backup directory (another disk, a network mount) that holds everything needed to
// rebuild the world, never more than a second behind it.
//
// The server writes two kinds of file there itself, never copying files of the data
// directory (which may be rewritten while copied):
//   world-CUT-DONE.json  a copy of the world in the world file's form, written in chunks
//                        from the world in memory, begun at CUT and finished at DONE (Unix
//                        ms); only a finished copy has this name
//   world-CUT-DONE.sum   its size and the CRC-32C of each MiB of it, written first, so
//                        that damage in the copy is found and placed
//   history-CUT.log      every history entry staged after the copy began (history_file.hpp
//                        frames, with the players' secrets), appended and flushed with
//                        history's own flush
// Entries are whole records: replayed in order over the copy, they bring every record to
// its last saved state, whatever instant each chunk of the copy was taken at. A copy
// finished makes the pairs before it redundant: they go.
//
// vorandel-restore rebuilds a data directory from the newest pair (restoreBackup) and
// checks a backup without writing (verifyBackup).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "base/status.hpp"
#include "store/fs.hpp"
#include "store/history.hpp"
#include "store/store.hpp"
#include "world/records.hpp"

namespace vrd::store {

class Backup final : public HistorySink {
 public:
  Backup(FileSystem& fs, std::string dir, Log log);

  // At start: the directory made, and a history file of this process's own begun.
  Status open(int64_t nowMs) EXCLUDES(mu_);

  // Under the world lock: the entries from seq on belong to the copy about to begin.
  void cut(uint64_t seq, int64_t atMs) EXCLUDES(mu_);
  // The copy, without the world lock: begun (its files created), its bytes in order,
  // finished (flushed and named, the older pairs removed). After a failure, abandon: the
  // entries since the cut stay in the history file begun for it, so that the chain from
  // the last finished copy has every entry.
  Status begin() EXCLUDES(mu_);
  Status write(std::string_view bytes);
  Status finish(int64_t doneMs) EXCLUDES(mu_);
  void abandon() EXCLUDES(mu_);

  void append(uint64_t seq, std::string_view frames) override EXCLUDES(mu_);
  void sync() override EXCLUDES(mu_);

  const std::string& dir() const { return dir_; }

 private:
  struct Stream {
    std::unique_ptr<WritableFile> file;
    std::string path;
    uint64_t from = 0;    // the first entry it holds
    std::string pending;  // entries before the file is there
    bool failed = false;
  };
  void appendTo(Stream& s, std::string_view frames);
  Status startStream(Stream& s, int64_t ms) REQUIRES(mu_);
  int64_t freshName(int64_t ms) REQUIRES(mu_);

  FileSystem& fs_;
  const std::string dir_;
  Log log_;
  Mutex mu_;
  // The history files from the last finished copy on, by their first entry: each entry
  // goes to the last that begins at or before it.
  std::vector<Stream> streams_ GUARDED_BY(mu_);
  int64_t cutMs_ GUARDED_BY(mu_) = 0;
  int64_t lastName_ GUARDED_BY(mu_) = 0;
  // The copier's own.
  std::unique_ptr<WritableFile> copy_;
  std::string copyTmp_;
  int64_t copyCut_ = 0;
  uint64_t copied_ = 0;
  uint64_t copySeq_ = 0;
  std::vector<uint32_t> sums_;  // per MiB of the copy
};

// A world rebuilt from the backup in dir as of atMs (INT64_MAX: its last entry): the
// newest copy finished by then, and the entries after it up to atMs. notes receives what
// was skipped (damage) and which copy was used.
Status restoreBackup(FileSystem& fs, const std::string& dir, int64_t atMs, DB& db, Log notes);

// The world file's bytes for db (serializeWorld's), its players written by threads
// side by side: a rebuilt world of hundreds of megabytes is mostly their text.
std::vector<std::string> worldFilePieces(const DB& db, unsigned threads);

// Checks every file of the backup in dir without writing. Each problem (file and offset)
// goes to problems; a history file whose last entry was cut short is no problem (a power
// cut or a kill leaves one), only a note.
Status verifyBackup(FileSystem& fs, const std::string& dir, std::vector<std::string>& problems, Log notes);

}  // namespace vrd::store
