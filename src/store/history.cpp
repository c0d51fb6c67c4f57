/*
 * Turns each save into a JSON entry of what changed and keeps those entries in time-named segment
 * files. An entry is built by comparing the world with digests and copies of what was last staged,
 * waits in staged_ until its save succeeds, then moves to queue_. From there flush or scan appends
 * it to the raw segment and passes it to the sink. A full or leftover raw segment is rewritten as
 * compressed blocks, and old ones are pruned. queueMu_ guards only the handover and io_ the files,
 * so disk work does not hold up written(). open() must come before the first stage(), since it
 * sets the baseline.
 */
#include "store/history.hpp"

#include <algorithm>
#include <cstdio>

#include "store/change_text.hpp"
#include "world/field_forms.hpp"
#include "world/json_forms.hpp"

namespace vrd::store {

namespace {

using text::compact;
using text::writeNames;
using text::writeRest;

// Raw bytes per compressed block: small enough that a damaged block costs little and a
// reader decompresses little more than it needs.
constexpr size_t kBlockBytes = 256 << 10;
constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kNameDigits = 15;

std::string playerText(const Player& p) {
  std::string out;
  json::Writer w(out);
  forms::writeRecord(w, p, 0, false);
  return out;
}

// std::hash may differ between builds or runs, so these digests are compared in memory and must
// not be stored.
uint64_t digest(std::string_view text) { return std::hash<std::string_view>{}(text) ^ text.size(); }

// What tells a player's saved state from another: its text and its secrets.
uint64_t playerDigest(std::string_view text, const Player& p) {
  // The newline keeps the two parts apart: "ab" + "c" and "a" + "bc" would otherwise give the same
  // digest.
  return digest(text) ^ (digest(p.Salt + '\n' + p.Hash) << 1);
}

// Pads to the fixed width that segments() demands: 1700000000000 gives "001700000000000". A
// negative time becomes 0, as a minus sign would make the name unrecognisable there.
std::string segmentName(int64_t first) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", static_cast<int>(kNameDigits),
                static_cast<long long>(std::max<int64_t>(first, 0)));
  return buf;
}

}  // namespace

History::History(FileSystem& fs, Options o, Log log) : fs_(fs), o_(std::move(o)), log_(std::move(log)) {
  if (!log_) log_ = [](std::string_view) {};
}

History::~History() { stop(); }

Status History::open(const DB& db, int64_t nowMs) {
  players_.clear();
  for (const auto& [name, p] : db.Players) players_.emplace_hint(players_.end(), name, playerDigest(playerText(p), p));
  recent_.clear();
  teams_ = db.Teams;
  trades_ = db.Trades;
  config_ = compact(db.Config);
  audit_ = db.AuditAdded;
  staged_.clear();

  if (Status st = fs_.makeDirs(o_.dir); !st.ok()) return st;
  MutexLock lock(io_);
  // Segments left open by the last process are closed now: this one writes its own.
  std::vector<Segment> segs = segments();
  for (const Segment& s : segs) {
    if (!s.open) continue;
    // closeSegment removes the raw file only after its compressed twin is durable, so finding the
    // twin proves the raw one is redundant.
    if (std::any_of(segs.begin(), segs.end(), [&](const Segment& o) { return !o.open && o.name == s.name; })) {
      // Compressed already, and stopped before the raw file went.
      (void)fs_.remove(o_.dir + "/" + s.name + ".log");
      continue;
    }
    // A segment that fails to close stays a .log, which scan still reads and the next start tries
    // again.
    if (Status st = closeSegment(s.name); !st.ok()) log_("Histórico: " + st.message());
  }
  prune(nowMs);
  return {};
}

void History::stage(const DB& db, int64_t atMs) {
  const auto noted = db.Players.peekChanges();
  std::string out, secrets;
  json::Writer w(out), sw(secrets);
  w.beginObject();
  bool anyPlayer = false;
  std::vector<std::string> gonePlayers;
  // The players noted at every tick (those online) mostly did not change: compared with
  // their copy from the last save, they cost no serialisation.
  Map<Player> recent;
  // Two filters, cheapest first: equality with the copy in recent_, then the digest of the
  // serialised text. The copy is kept even when the digest matches, so the next save can stop at
  // the first filter.
  auto consider = [&](const std::string& name, const Player& p) {
    if (auto r = recent_.find(name); r != recent_.end() && forms::sameSaved(r->second, p)) {
      recent.insert(recent_.extract(r));
      return;
    }
    if (!noted.all) recent.insert_or_assign(name, p);  // not a copy of every account
    std::string text = playerText(p);
    const uint64_t d = playerDigest(text, p);
    auto [it, fresh] = players_.try_emplace(name, d);
    if (!fresh && it->second == d) return;
    it->second = d;
    // The object is opened at the first real change, so an entry without changed players has no
    // "players" key.
    if (!anyPlayer) {
      w.key("players").beginObject();
      if (secrets_) sw.beginObject().key("players").beginObject();
    }
    anyPlayer = true;
    w.key(name).raw(text);
    if (secrets_) sw.key(name).beginObject().field("salt", p.Salt).field("hash", p.Hash).endObject();
  };
  if (noted.all) {
    for (const auto& [name, p] : db.Players) consider(name, p);
    for (auto it = players_.begin(); it != players_.end();)
      if (!db.Players.contains(it->first))
        gonePlayers.push_back(it->first), it = players_.erase(it);
      else
        ++it;
  } else {
    for (const std::string& name : noted.keys) {
      // erase returns 0 for a player created and removed between two saves: no entry ever held it,
      // so it is not reported gone.
      if (const Player* p = find(db.Players, name))
        consider(name, *p);
      else if (players_.erase(name))
        gonePlayers.push_back(name);
    }
  }
  recent_ = std::move(recent);
  if (anyPlayer) {
    w.endObject();
    if (secrets_) sw.endObject().endObject();
  }
  writeNames(w, "gone_players", gonePlayers);

  // Called on its own line: inside the || below, a changed player would short-circuit it and leave
  // the rest out of the entry.
  const bool rest = writeRest(w, db, teams_, trades_, config_, audit_);
  const bool any = anyPlayer || !gonePlayers.empty() || rest;
  w.endObject();
  if (any) staged_.push_back({seq_++, atMs, std::move(out), std::move(secrets)});
}

// stage() has already moved the players' digests forward, so a failed save's entry must stay in
// staged_: the next stage() would not find those changes again.
void History::written(bool ok) {
  if (!ok || staged_.empty()) return;  // after a failure, the next save's entry follows these
  MutexLock lock(queueMu_);
  for (Entry& e : staged_) queue_.push_back(std::move(e));
  staged_.clear();
}

std::vector<History::Segment> History::segments() {
  std::vector<std::string> names;
  std::vector<Segment> out;
  if (Status st = fs_.list(o_.dir, names); !st.ok()) {
    log_("Histórico: " + st.message());
    return out;
  }
  for (const std::string& n : names) {
    const bool log = n.ends_with(".log"), zst = n.ends_with(".zst");
    // Exactly 19 characters, such as "001700000000000.log"; whatever else lies in the directory is
    // ignored. Fifteen digits also always fit std::stoll.
    if ((!log && !zst) || n.size() != kNameDigits + 4) continue;
    const std::string stem = n.substr(0, kNameDigits);
    if (stem.find_first_not_of("0123456789") != std::string::npos) continue;
    out.push_back({stem, std::stoll(stem), log});
  }
  // By time; a compressed segment before its raw twin.
  std::sort(out.begin(), out.end(),
            [](const Segment& a, const Segment& b) { return a.name != b.name ? a.name < b.name : !a.open && b.open; });
  return out;
}

void History::writeQueued() {
  std::vector<Entry> entries;
  {
    MutexLock lock(queueMu_);
    entries.swap(queue_);
  }
  if (entries.empty()) return;
  std::string frames;
  for (const Entry& e : entries) history::appendFrame(frames, e.at, history::Kind::Changes, e.payload);
  Status st;
  if (!file_) {
    // A name of its own: after the last segment's, whatever the clock says.
    int64_t first = entries.front().at;
    std::vector<Segment> segs = segments();
    // create() empties an existing file, so the name must be new. If the last segment began at
    // 5000 and the clock fell back to 4000, this one is named 5001.
    if (!segs.empty()) first = std::max(first, segs.back().first + 1);
    fileName_ = o_.dir + "/" + segmentName(first) + ".log";
    fileSize_ = 0;
    st = fs_.create(fileName_, file_);
    if (st.ok()) st = fs_.syncDir(fileName_);
  }
  if (st.ok()) st = file_->append(frames);
  if (st.ok()) st = file_->sync();
  if (st.ok()) {
    fileSize_ += frames.size();
  } else {
    // What this file holds is now unknown: the next entries start another one.
    log_("Histórico: " + st.message() + "; " + std::to_string(entries.size()) + " alterações ficaram fora dele");
    // These entries are not queued again, though the sink below still gets them. The abandoned
    // file stays a .log until the next open() compresses it.
    file_.reset();
  }
  if (HistorySink* sink = sink_) {
    std::string one;
    for (const Entry& e : entries) {
      one.clear();
      history::appendFrame(one, e.at, history::Kind::Changes, e.payload);
      // Secrets go to the sink alone, directly after the Changes frame they belong to; the
      // segment's own frames were built without them.
      if (!e.secrets.empty()) history::appendFrame(one, e.at, history::Kind::Secrets, e.secrets);
      sink->append(e.seq, one);
    }
    sink->sync();
  }
}

void History::flush(int64_t nowMs) {
  MutexLock lock(io_);
  writeQueued();
  if (file_ && fileSize_ >= o_.segmentBytes) {
    // Released before the segment is read back and removed by path; with file_ null, the next
    // entries create a new one.
    file_.reset();
    const std::string name = fileName_.substr(o_.dir.size() + 1, kNameDigits);
    if (Status st = closeSegment(name); !st.ok()) log_("Histórico: " + st.message());
  }
  prune(nowMs);
}

Status History::closeSegment(const std::string& name) {
  const std::string raw = o_.dir + "/" + name + ".log";
  std::string bytes;
  if (Status st = fs_.read(raw, bytes); !st.ok()) return st;
  std::string out, block;
  int64_t first = 0, last = 0;
  auto seal = [&] {
    if (block.empty()) return;
    history::appendBlock(out, block, first, last);
    block.clear();
  };
  history::walkFrames(
      bytes,
      [&](const history::Record& r) {
        if (block.empty()) first = r.at;
        // The clock can step back within a segment, so the block's range is a minimum and maximum:
        // frames at 900, 800 and 1000 give 800 to 1000. walkBlocks skips blocks by this range, and
        // a narrower one would hide entries.
        first = std::min(first, r.at);
        last = block.empty() ? r.at : std::max(last, r.at);
        history::appendFrame(block, r.at, r.kind, r.payload);
        if (block.size() >= kBlockBytes) seal();
      },
      [&](const history::Skipped& s) {
        io_.assertHeld();  // run by walkFrames, under the lock this function holds
        note(raw, s);
      });
  seal();
  if (!out.empty()) {
    std::string_view piece = out;
    if (Status st = writeDurably(fs_, o_.dir + "/" + name + ".zst", {&piece, 1}); !st.ok()) return st;
  }
  // Last, once the compressed file is durable: a stop before this leaves both files, and open()
  // drops the raw one.
  if (Status st = fs_.remove(raw); !st.ok()) return st;
  return fs_.syncDir(raw);
}

void History::prune(int64_t nowMs) {
  if (o_.keepDays <= 0) return;
  const int64_t cutoff = nowMs - o_.keepDays * kDayMs;
  std::vector<Segment> segs = segments();
  bool removed = false;
  // A segment ends where the next begins: once that is past the kept days, all of it is.
  for (size_t i = 0; i + 1 < segs.size(); ++i) {
    const std::string path = o_.dir + "/" + segs[i].name + (segs[i].open ? ".log" : ".zst");
    if (segs[i + 1].first > cutoff || path == fileName_) continue;
    if (Status st = fs_.remove(path); !st.ok())
      log_("Histórico: " + st.message());
    else
      removed = true;
  }
  // syncDir takes a path inside the directory to flush; "x" need not exist.
  if (removed) (void)fs_.syncDir(o_.dir + "/x");
}

// Keyed by file and offset, so repeated scans over the same damage log it once per History object.
void History::note(const std::string& file, const history::Skipped& s) {
  if (noted_.emplace(file, s.from).second) log_(history::damageNote(file, s));
}

void History::scan(int64_t from, int64_t to, std::string_view needle,
                   const std::function<void(int64_t, std::string_view)>& f) {
  MutexLock lock(io_);
  writeQueued();
  std::vector<Segment> segs = segments();
  std::string bytes;
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i].first > to) break;
    // With segments starting at 1000, 3000 and 6000 and from = 5000, the first is skipped and the
    // second read. A twin of the same name starts at the same time and so says nothing about where
    // this segment ends.
    if (i + 1 < segs.size() && segs[i + 1].first < from && segs[i + 1].name != segs[i].name) continue;
    const std::string path = o_.dir + "/" + segs[i].name + (segs[i].open ? ".log" : ".zst");
    if (Status st = fs_.read(path, bytes); !st.ok()) {
      if (!st.isNotFound()) log_("Histórico: " + st.message());
      continue;
    }
    auto each = [&](const history::Record& r) {
      if (r.kind != history::Kind::Changes || r.at < from || r.at > to) return;
      // A plain byte search in the JSON text, so needle must be spelled as it is there, escapes
      // included.
      if (!needle.empty() && r.payload.find(needle) == std::string_view::npos) return;
      // f runs with io_ held and must not call flush, scan or forgetFiles. The payload points into
      // a buffer that is reused, so f must copy what it keeps.
      f(r.at, r.payload);
    };
    auto bad = [&](const history::Skipped& s) {
      io_.assertHeld();  // run by the walk, under the lock this function holds
      note(path, s);
    };
    if (segs[i].open)
      history::walkFrames(bytes, each, bad);
    else
      history::walkBlocks(bytes, from, to, each, bad);
  }
}

// Call once: assigning over a running std::thread ends the process, and stopping_ is never reset,
// so a start after stop() would flush once and finish.
void History::start(std::function<int64_t()> clock, std::chrono::milliseconds period) {
  flusher_ = std::thread([this, clock = std::move(clock), period] {
    for (;;) {
      {
        MutexLock lock(runMu_);
        const auto due = std::chrono::steady_clock::now() + period;
        while (!stopping_ && std::chrono::steady_clock::now() < due) wake_.waitUntil(runMu_, due);
        if (stopping_) break;
      }
      // Outside runMu_, so stop() can set its flag while a slow flush is under way.
      flush(clock());
    }
    flush(clock());
  });
}

void History::stop() {
  {
    MutexLock lock(runMu_);
    // Set under runMu_, so the flusher cannot check the flag, miss the wake-up and then sleep out
    // its period.
    stopping_ = true;
  }
  wake_.notifyAll();
  if (flusher_.joinable()) flusher_.join();
}

void History::forgetFiles() {
  MutexLock lock(io_);
  file_.reset();
  fileName_.clear();
}

}  // namespace vrd::store
