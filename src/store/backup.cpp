/*
 * Keeps a directory from which the world can be rebuilt, as full copies plus logs of the entries
 * staged since, and reads it back. append() routes each entry to a stream by its sequence number.
 * A copy goes through cut(), begin(), write() for its bytes in order, then finish() or abandon();
 * open() comes before all of them. The streams are shared under mu_, while the copy's file, sums
 * and byte count are used without the lock and so belong to one copying thread. Restoring and
 * verifying find their files through listBackup(), from the names alone.
 */
#include "store/backup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <thread>

#include "store/changes.hpp"
#include "store/crc32c.hpp"
#include "store/history_file.hpp"
#include "world/json_forms.hpp"

namespace vrd::store {

namespace {

constexpr int kDigits = 15;
constexpr uint64_t kSumBlock = 1 << 20;

// The text checkSums() parses: a copy of 1.5 MiB gives "size 1572864" and two lines of eight hex
// digits, one per started block.
std::string sumText(uint64_t size, const std::vector<uint32_t>& sums) {
  std::string out = "size " + std::to_string(size) + "\n";
  char buf[16];
  for (uint32_t c : sums) {
    std::snprintf(buf, sizeof buf, "%08x\n", c);
    out += buf;
  }
  return out;
}

// Where bytes differ from the sums: empty when they match; else the damage's place.
std::string checkSums(std::string_view bytes, std::string_view sum) {
  std::vector<uint32_t> sums;
  size_t size = 0;
  if (!sum.starts_with("size ")) return "sem soma legível";
  size_t nl = sum.find('\n');
  if (nl == std::string_view::npos) return "sem soma legível";
  auto [e, err] = std::from_chars(sum.data() + 5, sum.data() + nl, size);
  if (err != std::errc{} || e != sum.data() + nl) return "sem soma legível";
  // Each sum takes nine bytes, eight hex digits and the line's end, so the step is fixed and no
  // search is needed.
  for (size_t at = nl + 1; at + 9 <= sum.size(); at += 9) {
    uint32_t c = 0;
    auto [e2, err2] = std::from_chars(sum.data() + at, sum.data() + at + 8, c, 16);
    if (err2 != std::errc{} || e2 != sum.data() + at + 8) return "sem soma legível";
    sums.push_back(c);
  }
  // The size is compared first, so a copy cut short is reported as such and not as damage in its
  // last block.
  if (bytes.size() != size) return "tamanho " + std::to_string(bytes.size()) + " em vez de " + std::to_string(size);
  // Runs over the blocks and the sums, whichever are more, so that a block without a sum is
  // reported too.
  for (size_t i = 0; i * kSumBlock < bytes.size() || i < sums.size(); ++i) {
    // substr throws when its start lies past the end, which a surplus sum would cause; min makes
    // that an empty part instead.
    const std::string_view part = bytes.substr(std::min(bytes.size(), i * kSumBlock), kSumBlock);
    if (i >= sums.size() || crc32c(0, part) != sums[i])
      return "dano entre o byte " + std::to_string(i * kSumBlock) + " e o " +
             std::to_string(i * kSumBlock + part.size());
  }
  return {};
}

// Zero-padded to a fixed width, so names sort as their numbers do: 42 becomes 000000000000042.
// Negative times become 0.
std::string number(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", kDigits, static_cast<long long>(std::max<int64_t>(v, 0)));
  return buf;
}

std::optional<int64_t> parseNumber(std::string_view t) {
  if (t.size() != kDigits) return std::nullopt;
  int64_t v = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (error != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// The files of a backup directory, by name.
struct Listing {
  struct Copy {
    int64_t cut = 0, done = 0;
    std::string name;
  };
  std::vector<Copy> copies;                                // finished, by cut
  std::vector<std::pair<int64_t, std::string>> histories;  // by name
};

// Files whose names do not fit are passed over without an error. An unfinished copy ends in
// .json.tmp and so is never listed. The exact lengths are checked before substr and the index,
// which keeps both inside the name.
Status listBackup(FileSystem& fs, const std::string& dir, Listing& out) {
  std::vector<std::string> names;
  if (Status st = fs.list(dir, names); !st.ok()) return st;
  for (const std::string& n : names) {
    std::string_view v = n;
    if (v.starts_with("world-") && v.ends_with(".json") && v.size() == 6 + kDigits + 1 + kDigits + 5) {
      auto cut = parseNumber(v.substr(6, kDigits)), done = parseNumber(v.substr(7 + kDigits, kDigits));
      if (cut && done && v[6 + kDigits] == '-') out.copies.push_back({*cut, *done, n});
    } else if (v.starts_with("history-") && v.ends_with(".log") && v.size() == 8 + kDigits + 4) {
      if (auto at = parseNumber(v.substr(8, kDigits))) out.histories.emplace_back(*at, n);
    }
  }
  std::sort(out.copies.begin(), out.copies.end(), [](const auto& a, const auto& b) { return a.cut < b.cut; });
  std::sort(out.histories.begin(), out.histories.end());
  return {};
}

}  // namespace

Backup::Backup(FileSystem& fs, std::string dir, Log log) : fs_(fs), dir_(std::move(dir)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view) {};
}

int64_t Backup::freshName(int64_t ms) {
  // Strictly increasing even when the clock stands still or goes back: with lastName_ at 1000, a
  // call with 990 gives 1001. A repeated name would make create() empty a history file still
  // needed.
  lastName_ = std::max(ms, lastName_ + 1);
  return lastName_;
}

// The caller holds mu_, so no entry can slip in between the pending ones and the file's first
// direct append; the order of sequence numbers is kept.
Status Backup::startStream(Stream& s, int64_t ms) {
  s.path = dir_ + "/history-" + number(ms) + ".log";
  if (Status st = fs_.create(s.path, s.file); !st.ok()) return st;
  if (Status st = fs_.syncDir(s.path); !st.ok()) return st;
  if (!s.pending.empty()) {
    if (Status st = s.file->append(s.pending); !st.ok()) return st;
    s.pending.clear();
  }
  return {};
}

Status Backup::open(int64_t nowMs) {
  if (Status st = fs_.makeDirs(dir_); !st.ok()) return st;
  Listing l;
  if (Status st = listBackup(fs_, dir_, l); !st.ok()) return st;
  MutexLock lock(mu_);
  // Raises lastName_ past each time found on disk, so this process's file sorts after the old
  // ones, as the replay in name order requires.
  for (const auto& c : l.copies) lastName_ = std::max({lastName_, c.cut, c.done});
  for (const auto& [at, name] : l.histories) lastName_ = std::max(lastName_, at);
  // The entries of this process follow those of the last one, in a file of their own.
  streams_.clear();
  streams_.emplace_back();
  return startStream(streams_.back(), freshName(nowMs));
}

// Does no file work: until begin() creates the file, entries from seq on gather in the new
// stream's pending text.
void Backup::cut(uint64_t seq, int64_t atMs) {
  MutexLock lock(mu_);
  streams_.emplace_back();
  streams_.back().from = seq;
  cutMs_ = freshName(atMs);
}

Status Backup::begin() {
  {
    MutexLock lock(mu_);
    copyCut_ = cutMs_;
    // The newest stream is the one cut() just added, so cut() must have run before each begin().
    copySeq_ = streams_.back().from;
    if (Status st = startStream(streams_.back(), cutMs_); !st.ok()) {
      // The stream now drops its entries and finish() would refuse this copy. The next cut() opens
      // a new stream, and the copy made from there does not depend on this one.
      streams_.back().failed = true;
      return st;
    }
  }
  copyTmp_ = dir_ + "/world-" + number(copyCut_) + ".json.tmp";
  copied_ = 0;
  sums_.clear();
  return fs_.create(copyTmp_, copy_);
}

// Sums follow the blocks of the copy, not the caller's chunks. A first write of 1,500,000 bytes
// puts 1,048,576 in the first sum and 451,424 in the second; the next write goes on with the
// second until 597,152 more bytes fill it. An empty write adds no sum.
Status Backup::write(std::string_view bytes) {
  for (std::string_view rest = bytes; !rest.empty();) {
    if (copied_ % kSumBlock == 0) sums_.push_back(0);
    const size_t n = std::min<uint64_t>(rest.size(), kSumBlock - copied_ % kSumBlock);
    sums_.back() = crc32c(sums_.back(), rest.substr(0, n));
    copied_ += n;
    rest.remove_prefix(n);
  }
  return copy_->append(bytes);
}

Status Backup::finish(int64_t doneMs) {
  // The copy's bytes must be on disk before the rename below gives it a finished name.
  if (Status st = copy_->sync(); !st.ok()) return st;
  copy_.reset();
  {
    MutexLock lock(mu_);
    for (Stream& s : streams_) {
      // Older streams hold entries from before the cut, which the copy contains, so a failure in
      // one of them does not matter here.
      if (s.from < copySeq_) continue;
      if (s.failed || !s.file) return Status::error(s.path + ": a write failed during the copy");
      // Chunks of the copy were taken at different instants, and the entries staged meanwhile
      // bring them into step. Without those on disk the copy could not be restored consistently.
      if (Status st = s.file->sync(); !st.ok()) return st;
    }
  }
  // The finish time is never put before the cut, even if the clock went back during the copy.
  const std::string stem = dir_ + "/world-" + number(copyCut_) + "-" + number(std::max(doneMs, copyCut_));
  const std::string name = stem + ".json", sums = sumText(copied_, sums_);
  const std::string_view piece = sums;
  // The sums go first: once the rename makes the copy visible to listBackup(), restoreBackup()
  // will need them beside it.
  if (Status st = writeDurably(fs_, stem + ".sum", {&piece, 1}); !st.ok()) return st;
  if (Status st = fs_.rename(copyTmp_, name); !st.ok()) return st;
  if (Status st = fs_.syncDir(name); !st.ok()) return st;
  {
    // The entries before the cut are in the copy: their files go.
    MutexLock lock(mu_);
    // Destroying the streams closes their files before the loops below delete them by name.
    std::erase_if(streams_, [&](const Stream& s) { return s.from < copySeq_; });
  }
  // Deletion starts only now that the new copy's name is durable, so a stop at any point leaves a
  // finished copy. Listing the directory also finds files of earlier processes. The history begun
  // for this copy is named exactly copyCut_, so the strict comparison keeps it.
  Listing l;
  if (Status st = listBackup(fs_, dir_, l); !st.ok()) return st;
  for (const auto& c : l.copies)
    if (c.cut < copyCut_) {
      (void)fs_.remove(dir_ + "/" + c.name);
      (void)fs_.remove(dir_ + "/" + c.name.substr(0, c.name.size() - 5) + ".sum");
    }
  for (const auto& [at, n] : l.histories)
    if (at < copyCut_) (void)fs_.remove(dir_ + "/" + n);
  return fs_.syncDir(name);
}

void Backup::abandon() {
  // The history file begun for the copy stays: the chain from the last finished copy
  // goes on through it.
  copy_.reset();
  // Empty when no copy was ever begun.
  if (!copyTmp_.empty()) (void)fs_.remove(copyTmp_);
}

// Called with mu_ held. A failed write may leave part of a frame at the file's end, so nothing
// more is added after it, and the failure is logged once.
void Backup::appendTo(Stream& s, std::string_view frames) {
  if (s.failed) return;
  if (!s.file) {
    s.pending.append(frames);
    return;
  }
  if (Status st = s.file->append(frames); !st.ok()) {
    log_("Backup: " + st.message() + "; a próxima cópia do mundo recomeça o backup");
    s.failed = true;
  }
}

// Searches from the newest stream back. With streams from 0 and from 500, entry 499 goes to the
// first and 500 to the second.
void Backup::append(uint64_t seq, std::string_view frames) {
  MutexLock lock(mu_);
  // An entry staged before the oldest file began is in the copy that file follows.
  for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
    if (it->from <= seq) {
      appendTo(*it, frames);
      return;
    }
}

void Backup::sync() {
  // Streams still without a file are skipped; their entries wait in memory. A failed flush marks
  // the stream, so finish() refuses a copy that relies on it.
  MutexLock lock(mu_);
  for (Stream& s : streams_)
    if (s.file && !s.failed)
      if (Status st = s.file->sync(); !st.ok()) {
        log_("Backup: " + st.message());
        s.failed = true;
      }
}

// On an error db may be left partly rebuilt, so the caller should use it only when the status is
// ok.
Status restoreBackup(FileSystem& fs, const std::string& dir, int64_t atMs, DB& db, Log notes) {
  if (!notes) notes = [](std::string_view) {};
  Listing l;
  if (Status st = listBackup(fs, dir, l); !st.ok()) return st;
  const Listing::Copy* copy = nullptr;
  // Copies come in order of their cut, so the last match is the newest one usable at atMs.
  for (const auto& c : l.copies)
    if (c.done <= atMs || atMs == INT64_MAX) copy = &c;
  if (!copy)
    return Status::error(l.copies.empty() ? dir + ": nenhuma cópia do mundo terminada"
                                          : dir + ": a cópia mais antiga termina em " +
                                                std::to_string(l.copies.front().done / 1000) + " (segundos)");
  std::string bytes, sum;
  const std::string copyPath = dir + "/" + copy->name;
  if (Status st = fs.read(copyPath, bytes); !st.ok()) return st;
  if (Status st = fs.read(copyPath.substr(0, copyPath.size() - 5) + ".sum", sum); !st.ok()) return st;
  if (std::string bad = checkSums(bytes, sum); !bad.empty()) return Status::error(copyPath + ": " + bad);
  db.Config = defaultConfig();
  if (std::string error = readWorld(bytes, db); !error.empty())
    return Status::error(dir + "/" + copy->name + ": " + error);
  notes("Cópia " + copy->name);
  for (const auto& [at, name] : l.histories) {
    // Entries in files named before the cut are already in the copy.
    if (at < copy->cut) continue;
    const std::string path = dir + "/" + name;
    if (Status st = fs.read(path, bytes); !st.ok()) return st;
    // The callbacks cannot end the walk, so these flags turn the remaining calls into no-ops. An
    // entry later than atMs ends the replay for the following files too.
    bool applied = false, stop = false;
    Status failed;
    history::walkFrames(
        bytes,
        [&](const history::Record& r) {
          if (stop || !failed.ok()) return;
          if (r.at > atMs) {
            stop = true;
            return;
          }
          if (r.kind == history::Kind::Changes) {
            failed = applyChanges(r.payload, db);
            // Secrets are taken only after a change entry of the same file was applied.
            applied = failed.ok();
            return;
          }
          // The secrets of the players of the entry just applied.
          if (r.kind != history::Kind::Secrets || !applied) return;
          WorldChanges c;
          if (!readChanges(r.payload, c).empty()) return;
          for (auto& [n, p] : c.Players)
            if (Player* q = find(db.Players, n)) q->Salt = p.Salt, q->Hash = p.Hash;
        },
        [&](const history::Skipped& s) { notes(history::damageNote(path, s)); });
    if (!failed.ok()) return failed.prefixed(path + ": ");
    if (stop) break;
  }
  return {};
}

// The pieces are the head, one text per thread and the tail, to be joined in order: 3 threads give
// 5 pieces. Zero threads count as one.
std::vector<std::string> worldFilePieces(const DB& db, unsigned threads) {
  threads = std::max(1u, threads);
  std::vector<std::string> out(threads + 2);
  out[0] = kWorldHead;
  // Ranges of about the same number of players, the first one's first entry first.
  std::vector<TrackedMap<Player>::const_iterator> cuts{db.Players.begin()};
  // Rounded up, so the last ranges may be short or empty: 10 players over 4 threads give 3, 3, 3
  // and 1. The min below keeps an iterator from passing the end.
  const size_t per = (db.Players.size() + threads - 1) / threads;
  for (unsigned i = 1; i < threads; ++i)
    cuts.push_back(std::next(
        cuts.back(),
        static_cast<std::ptrdiff_t>(std::min(per, static_cast<size_t>(std::distance(cuts.back(), db.Players.end()))))));
  cuts.push_back(db.Players.end());
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      // Each worker writes its own string and only reads db, so no lock is needed as long as
      // nobody changes db before the joins.
      std::string& text = out[i + 1];
      for (auto it = cuts[i]; it != cuts[i + 1]; ++it) {
        text += playerSeparator(it == db.Players.begin());
        writePlayerEntry(text, it->first, it->second);
      }
    });
  for (std::thread& t : workers) t.join();
  out.back() = playersEnd(db.Players.empty());
  writeWorldTail(out.back(), db);
  return out;
}

// Problems are collected and the check goes on with the next file; an error status means the
// directory itself could not be listed.
Status verifyBackup(FileSystem& fs, const std::string& dir, std::vector<std::string>& problems, Log notes) {
  if (!notes) notes = [](std::string_view) {};
  Listing l;
  if (Status st = listBackup(fs, dir, l); !st.ok()) return st;
  if (l.copies.empty()) problems.push_back(dir + ": nenhuma cópia do mundo terminada");
  std::string bytes;
  for (const auto& c : l.copies) {
    const std::string path = dir + "/" + c.name;
    if (Status st = fs.read(path, bytes); !st.ok()) {
      problems.push_back(st.message());
      continue;
    }
    std::string sum;
    if (Status st = fs.read(path.substr(0, path.size() - 5) + ".sum", sum); !st.ok()) {
      problems.push_back(st.message());
      continue;
    }
    if (std::string bad = checkSums(bytes, sum); !bad.empty()) {
      problems.push_back(path + ": " + bad);
      continue;
    }
    // A throwaway world, to prove that the text parses as well as matches its sums.
    DB db;
    db.Config = defaultConfig();
    if (std::string error = readWorld(bytes, db); !error.empty()) problems.push_back(path + ": " + error);
  }
  // All listed history files are checked, including those older than the newest copy.
  for (size_t i = 0; i < l.histories.size(); ++i) {
    const std::string path = dir + "/" + l.histories[i].second;
    if (Status st = fs.read(path, bytes); !st.ok()) {
      problems.push_back(st.message());
      continue;
    }
    history::walkFrames(
        bytes,
        [&](const history::Record& r) {
          WorldChanges c;
          if (std::string error = readChanges(r.payload, c); !error.empty())
            problems.push_back(path + ": byte " + std::to_string(r.offset) + ": " + error);
        },
        [&](const history::Skipped& s) {
          // A file may end cut short: its process was killed or lost power.
          if (s.torn)
            notes(history::damageNote(path, s));
          else
            problems.push_back(history::damageNote(path, s));
        });
  }
  return {};
}

}  // namespace vrd::store
