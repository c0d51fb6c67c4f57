#include "world/journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "world/crc32c.hpp"
#include "world/world.hpp"

namespace vrd {

namespace {

constexpr std::string_view kMagic = "VRDJNL1\n";

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
uint32_t get32(std::string_view b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
uint64_t get64(std::string_view b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::string header(WorldStamp base) {
  std::string h(kMagic);
  put64(h, static_cast<uint64_t>(base.size));
  put32(h, base.crc);
  put32(h, crc32c(0, h));
  return h;
}

Status damaged(const std::string& name, uint64_t offset, std::string_view what) {
  return Status::error(name + ": " + std::string(what) + " at offset " + std::to_string(offset) +
                       "; neither the journal nor the world file was changed");
}

bool allZero(std::string_view b) { return b.find_first_not_of('\0') == std::string_view::npos; }

// Whether a whole, valid frame numbered seq starts somewhere in b: then what comes
// before it is not a last write cut short but damage (a garbled length, say).
bool holdsFrame(std::string_view b, uint64_t seq) {
  std::string key;
  put64(key, seq);
  for (size_t at = b.find(key, 8); at != std::string_view::npos; at = b.find(key, at + 1)) {
    std::string_view f = b.substr(at - 8);
    if (f.size() < kFrameHeader || kFrameHeader + get32(f, 4) > f.size()) continue;
    if (get32(f, 0) == crc32c(0, f.substr(4, kFrameHeader + get32(f, 4) - 4))) return true;
  }
  return false;
}

Status fail(const char* what, const std::string& path) {
  return Status::error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// Writes all of bytes at the file's current offset.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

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

std::string encodeFrame(uint64_t seq, FrameKind kind, std::string_view payload) {
  std::string f(4, '\0');
  put32(f, static_cast<uint32_t>(payload.size()));
  put64(f, seq);
  f.push_back(static_cast<char>(kind));
  f.append(3, '\0');
  f.append(payload);
  uint32_t crc = crc32c(0, std::string_view(f).substr(4));
  for (int i = 0; i < 4; ++i) f[i] = static_cast<char>(crc >> (8 * i));
  return f;
}

Status parseJournal(std::string_view b, const std::string& name, JournalImage& out) {
  out = JournalImage{};
  if (b.size() < kJournalHeader || b.substr(0, kMagic.size()) != kMagic || get32(b, 20) != crc32c(0, b.substr(0, 20)))
    return damaged(name, 0, "not a journal, or its header is damaged");
  out.base = WorldStamp{static_cast<int64_t>(get64(b, 8)), get32(b, 16)};
  uint64_t at = kJournalHeader;
  while (at < b.size()) {
    std::string_view rest = b.substr(at);
    // A frame that runs past the end, or garbage that is all zeros, is the last write
    // cut short: it was never flushed, so nobody was told it was saved.
    if (rest.size() < kFrameHeader || kFrameHeader + get32(rest, 4) > rest.size() || allZero(rest)) {
      const uint64_t next = out.frames.empty() ? 0 : out.frames.back().seq + 2;
      if (rest.size() >= kFrameHeader && next != 0 && holdsFrame(rest.substr(kFrameHeader), next))
        return damaged(name, at, "damaged frame");
      out.torn = true;
      break;
    }
    const size_t len = kFrameHeader + get32(rest, 4);
    const bool last = len == rest.size();
    if (get32(rest, 0) != crc32c(0, rest.substr(4, len - 4))) {
      if (!last) return damaged(name, at, "damaged frame");
      out.torn = true;
      break;
    }
    Frame f{get64(rest, 8), static_cast<FrameKind>(rest[16]), rest.substr(kFrameHeader, len - kFrameHeader), at,
            at + len};
    if (f.kind != FrameKind::Changes && f.kind != FrameKind::Fold) return damaged(name, at, "frame of unknown kind");
    if (!out.frames.empty() && f.seq != out.frames.back().seq + 1) return damaged(name, at, "frame out of sequence");
    if (f.kind == FrameKind::Fold && f.payload.size() != 20) return damaged(name, at, "damaged fold frame");
    out.frames.push_back(f);
    at += len;
  }
  out.validEnd = at;
  return {};
}

Status framesFor(const JournalImage& j, WorldStamp world, const std::string& name, std::vector<Frame>& out) {
  out.clear();
  // The last fold that wrote this very file decides; failing that, the journal's start.
  size_t from = j.frames.size();
  uint64_t upTo = 0;
  bool found = false;
  for (size_t i = j.frames.size(); i-- > 0;) {
    const Frame& f = j.frames[i];
    if (f.kind != FrameKind::Fold) continue;
    WorldStamp s{static_cast<int64_t>(get64(f.payload, 0)), get32(f.payload, 8)};
    if (s == world) {
      upTo = get64(f.payload, 12);
      from = 0;
      found = true;
      break;
    }
  }
  if (!found) {
    if (!(j.base == world))
      return Status::error(name + " does not extend the world file beside it (it was started on a world file of " +
                           std::to_string(j.base.size) + " bytes, that one has " + std::to_string(world.size) +
                           "); move one of them away");
    from = 0;
  }
  for (size_t i = from; i < j.frames.size(); ++i)
    if (j.frames[i].kind == FrameKind::Changes && (!found || j.frames[i].seq > upTo)) out.push_back(j.frames[i]);
  return {};
}

// ---- writing ----

JournalWriter::~JournalWriter() { close(); }

void JournalWriter::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status JournalWriter::restart(const std::string& path, WorldStamp base, std::string_view carried, size_t frames,
                              uint64_t nextSeq) {
  std::string tmp = path + ".tmp";
  // Read too: a fold copies the frames appended while it wrote the world file.
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("open", tmp);
  std::string head = header(base);
  if (!writeAll(fd, head) || !writeAll(fd, carried) || ::fdatasync(fd) != 0) {
    Status e = fail("write", tmp);
    ::close(fd);
    return e;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    Status e = fail("rename", tmp);
    ::close(fd);
    return e;
  }
  syncParent(path);
  close();
  fd_ = fd;
  path_ = path;
  size_ = head.size() + carried.size();
  frames_ = frames;
  nextSeq_ = nextSeq;
  return {};
}

Status JournalWriter::open(const std::string& path, uint64_t end, size_t frames, uint64_t nextSeq) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail("open", path);
  // Whatever lies past the last whole frame was never flushed: it goes, so that new
  // frames follow the old ones directly.
  if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::lseek(fd, static_cast<off_t>(end), SEEK_SET) < 0 ||
      ::fdatasync(fd) != 0) {
    Status e = fail("truncate", path);
    ::close(fd);
    return e;
  }
  close();
  fd_ = fd;
  path_ = path;
  size_ = end;
  frames_ = frames;
  nextSeq_ = nextSeq;
  return {};
}

Status JournalWriter::append(FrameKind kind, std::string_view payload) {
  if (fd_ < 0) return Status::error("the journal is not open");
  std::string frame = encodeFrame(nextSeq_, kind, payload);
  if (writeAll(fd_, frame) && ::fdatasync(fd_) == 0) {
    size_ += frame.size();
    ++frames_;
    ++nextSeq_;
    return {};
  }
  Status e = fail("write", path_);
  // A partly written frame would sit before the next one: cut it off. Should even that
  // fail, the next start drops it as a torn end only if nothing follows, so appending
  // stops until a fold starts a new journal.
  if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0)
    close();
  return e;
}

Status JournalWriter::tail(uint64_t from, std::string& out) const {
  out.assign(size_ - from, '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("read", path_);
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace vrd
