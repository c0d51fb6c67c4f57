#include "store/journal.hpp"

#include "store/bytes.hpp"
#include "store/crc32c.hpp"

namespace vrd::store {

namespace {

constexpr std::string_view kMagic = "VRDJNL2\n";
constexpr std::string_view kFirstMagic = "VRDJNL1\n";
constexpr size_t kFirstFrameHeader = 20;  // the first layout's: CRC, length, number, kind, 3 zeros
// A power cut loses whole sectors of a write that was not flushed: they read as zeros.
constexpr uint64_t kSector = 512;

using bytes::get32;
using bytes::get64;
using bytes::put32;
using bytes::put64;

Status damagedAt(const std::string& name, uint64_t offset, std::string_view what) {
  return damaged(name, std::string(what) + " at offset " + std::to_string(offset));
}

bool allZero(std::string_view b) { return b.find_first_not_of('\0') == std::string_view::npos; }

// Whether the bytes at offset at of the file (b, from at on) are a frame header that
// checks: its own checksum, a known kind, zero padding, and a length inside the file.
bool headerChecks(std::string_view rest) {
  if (rest.size() < kFrameHeader || get32(rest, 0) != crc32c(0, rest.substr(4, kFrameHeader - 4))) return false;
  const auto kind = static_cast<FrameKind>(rest[16]);
  return (kind == FrameKind::Changes || kind == FrameKind::Fold) && rest[17] == 0 && rest[18] == 0 && rest[19] == 0;
}

// Whether a frame header that checks starts anywhere in b after its first byte: then
// what lies before it is not a last write cut short, but damage.
bool headerFollows(std::string_view b) {
  for (size_t at = 1; at + kFrameHeader <= b.size(); ++at)
    if (headerChecks(b.substr(at))) return true;
  return false;
}

// Whether bytes, at offset at of the file, could be what a power cut left of a write:
// from some sector boundary on (or from their start) nothing but zeros.
bool zeroFromASector(std::string_view bytes, uint64_t at) {
  for (uint64_t s = (at + kSector - 1) / kSector * kSector; s < at + bytes.size(); s += kSector)
    if (allZero(bytes.substr(s - at))) return true;
  return allZero(bytes);
}

// The frame of len bytes at offset at of the file, whose bytes from there on are rest;
// both layouts put the number and the kind at the same places, the payload after a
// header of their own size.
Frame frameAt(std::string_view rest, uint64_t at, size_t header, uint64_t len) {
  return {get64(rest, 8), static_cast<FrameKind>(rest[16]), rest.substr(header, len - header), at, at + len};
}

// Takes a frame whose checksums hold into out: of a known kind, numbered one after the
// frame before it, and, for a fold, holding a whole fold mark.
Status accept(const Frame& f, const std::string& name, JournalImage& out) {
  if (f.kind != FrameKind::Changes && f.kind != FrameKind::Fold)
    return damagedAt(name, f.offset, "frame of unknown kind");
  if (!out.frames.empty() && f.seq != out.frames.back().seq + 1)
    return damagedAt(name, f.offset, "frame out of sequence");
  if (f.kind == FrameKind::Fold && f.payload.size() != 20) return damagedAt(name, f.offset, "damaged fold frame");
  out.frames.push_back(f);
  return {};
}

// The frames of the first layout, whose one checksum covers the whole frame: only a
// frame that runs past the end, or zeros, with no good frame after, is a torn end.
Status parseFirstLayout(std::string_view b, const std::string& name, JournalImage& out) {
  auto goodFrameAt = [&](size_t at) {
    std::string_view f = b.substr(at);
    return f.size() >= kFirstFrameHeader && kFirstFrameHeader + get32(f, 4) <= f.size() &&
           get32(f, 0) == crc32c(0, f.substr(4, kFirstFrameHeader + get32(f, 4) - 4));
  };
  uint64_t at = kJournalHeader;
  while (at < b.size()) {
    std::string_view rest = b.substr(at);
    if (!goodFrameAt(at)) {
      const bool cutShort = rest.size() < kFirstFrameHeader || kFirstFrameHeader + get32(rest, 4) > rest.size();
      bool follows = false;
      for (size_t i = at + 1; i + kFirstFrameHeader <= b.size() && !follows; ++i) follows = goodFrameAt(i);
      if (follows || !(cutShort || allZero(rest))) return damagedAt(name, at, "damaged frame");
      out.torn = true;
      break;
    }
    const Frame f = frameAt(rest, at, kFirstFrameHeader, kFirstFrameHeader + get32(rest, 4));
    if (Status st = accept(f, name, out); !st.ok()) return st;
    at = f.end;
  }
  out.validEnd = at;
  return {};
}

}  // namespace

Status damaged(const std::string& name, std::string_view what) {
  return Status::error(name + ": " + std::string(what) + "; neither the journal nor the world file was changed");
}

WorldStamp stampOf(std::string_view worldBytes) {
  return WorldStamp{static_cast<int64_t>(worldBytes.size()), crc32c(0, worldBytes)};
}

std::string foldPayload(const FoldMark& m) {
  std::string p;
  put64(p, static_cast<uint64_t>(m.world.size));
  put32(p, m.world.crc);
  put64(p, m.upTo);
  return p;
}

std::string journalHeader(WorldStamp base) {
  std::string h(kMagic);
  put64(h, static_cast<uint64_t>(base.size));
  put32(h, base.crc);
  put32(h, crc32c(0, h));
  return h;
}

std::string encodeFrame(uint64_t seq, FrameKind kind, std::string_view payload) {
  std::string f(4, '\0');
  put32(f, static_cast<uint32_t>(payload.size()));
  put64(f, seq);
  f.push_back(static_cast<char>(kind));
  f.append(3, '\0');
  put32(f, crc32c(0, payload));
  const uint32_t crc = crc32c(0, std::string_view(f).substr(4));
  for (int i = 0; i < 4; ++i) f[i] = static_cast<char>(crc >> (8 * i));
  f.append(payload);
  return f;
}

Status parseJournal(std::string_view b, const std::string& name, JournalImage& out) {
  out = JournalImage{};
  const std::string_view magic = b.substr(0, kMagic.size());
  if (b.size() < kJournalHeader || (magic != kMagic && magic != kFirstMagic) ||
      get32(b, 20) != crc32c(0, b.substr(0, 20)))
    return damagedAt(name, 0, "not a journal, or its header is damaged");
  out.base = WorldStamp{static_cast<int64_t>(get64(b, 8)), get32(b, 16)};
  if (magic == kFirstMagic) {
    out.current = false;
    return parseFirstLayout(b, name, out);
  }
  uint64_t at = kJournalHeader;
  while (at < b.size()) {
    std::string_view rest = b.substr(at);
    // What may be a last write cut short: nothing follows that checks, and what is
    // there could be its beginning (too short for a header, or zeros from a sector on).
    // Looked for only once something is wrong.
    auto last = [&] { return !headerFollows(rest); };
    if (!headerChecks(rest)) {
      if (last() && (rest.size() < kFrameHeader || zeroFromASector(rest.substr(0, kFrameHeader), at) ||
                     zeroFromASector(rest, at))) {
        out.torn = true;
        break;
      }
      return damagedAt(name, at, "damaged frame header");
    }
    const uint64_t len = kFrameHeader + get32(rest, 4);
    if (len > rest.size()) {
      if (!last()) return damagedAt(name, at, "damaged frame");
      out.torn = true;
      break;
    }
    const Frame f = frameAt(rest, at, kFrameHeader, len);
    if (get32(rest, 20) != crc32c(0, f.payload)) {
      // A payload of JSON never holds a zero byte; one cut short by a power cut does.
      if (len == rest.size() && zeroFromASector(f.payload, at + kFrameHeader) && last()) {
        out.torn = true;
        break;
      }
      return damagedAt(name, at, "damaged frame");
    }
    if (Status st = accept(f, name, out); !st.ok()) return st;
    at = f.end;
  }
  out.validEnd = at;
  return {};
}

Status framesFor(const JournalImage& j, WorldStamp world, const std::string& name, std::vector<Frame>& out) {
  out.clear();
  // The last fold that wrote this very file decides; failing that, the journal's start.
  uint64_t upTo = 0;
  bool found = false;
  for (size_t i = j.frames.size(); i-- > 0 && !found;) {
    const Frame& f = j.frames[i];
    if (f.kind != FrameKind::Fold) continue;
    if (WorldStamp{static_cast<int64_t>(get64(f.payload, 0)), get32(f.payload, 8)} == world) {
      upTo = get64(f.payload, 12);
      found = true;
    }
  }
  if (!found && !(j.base == world))
    return Status::error(name + " does not extend the world file beside it (it was started on a world file of " +
                         std::to_string(j.base.size) + " bytes, that one has " + std::to_string(world.size) +
                         "); move one of them away");
  for (const Frame& f : j.frames)
    if (f.kind == FrameKind::Changes && (!found || f.seq > upTo)) out.push_back(f);
  return {};
}

// ---- writing ----

Status JournalWriter::restart(const std::string& path, WorldStamp base, std::string_view carried, size_t frames,
                              uint64_t nextSeq) {
  const std::string tmp = path + ".tmp";
  std::unique_ptr<WritableFile> f;
  const std::string head = journalHeader(base);
  const std::string_view pieces[] = {head, carried};
  if (Status st = fs_.create(tmp, f); !st.ok()) return st;
  if (Status st = f->append(pieces); !st.ok()) return st;
  if (Status st = f->sync(); !st.ok()) return st;
  if (Status st = fs_.rename(tmp, path); !st.ok()) return st;
  // From here the old file is gone: whatever else fails, never append to it again.
  file_ = std::move(f);
  path_ = path;
  size_ = head.size() + carried.size();
  frames_ = frames;
  nextSeq_ = nextSeq;
  broken_ = true;
  if (Status st = fs_.syncDir(path); !st.ok()) return st;
  broken_ = false;
  return {};
}

Status JournalWriter::open(const std::string& path, uint64_t end, size_t frames, uint64_t nextSeq) {
  std::unique_ptr<WritableFile> f;
  if (Status st = fs_.openForAppend(path, f); !st.ok()) return st;
  // Whatever lies past the last whole frame was never flushed: it goes, so that new
  // frames follow the old ones directly.
  if (Status st = f->truncate(end); !st.ok()) return st;
  if (Status st = f->sync(); !st.ok()) return st;
  file_ = std::move(f);
  path_ = path;
  size_ = end;
  frames_ = frames;
  nextSeq_ = nextSeq;
  broken_ = false;
  return {};
}

Status JournalWriter::append(FrameKind kind, std::string_view payload) {
  if (!file_ || broken_) return Status::error(path_ + ": the journal is closed after a failed write");
  const std::string frame = encodeFrame(nextSeq_, kind, payload);
  Status st = file_->append(frame);
  if (st.ok()) st = file_->sync();
  if (!st.ok()) {
    broken_ = true;
    return st;
  }
  size_ += frame.size();
  ++frames_;
  ++nextSeq_;
  return {};
}

Status JournalWriter::tail(uint64_t from, std::string& out) const {
  if (!file_) return Status::error(path_ + ": the journal is not open");
  return file_->readAt(from, size_ - from, out);
}

}  // namespace vrd::store
