// The journal beside the world file: in journal mode a save appends the records that
// changed, as one checksummed frame, instead of rewriting the whole world. The world file
// stays the canonical, whole copy; now and then a fold rewrites it and the journal starts
// over.
//
// Layout, little-endian:
//   header  "VRDJNL2\n", the world file it extends (size as int64, -1 for none; CRC-32C
//           as uint32), CRC-32C of those 20 bytes
//   frame   CRC-32C of the next 20 bytes; payload length (uint32), sequence number
//           (uint64, one more than the previous frame's), kind (1 byte), 3 zero bytes,
//           CRC-32C of the payload; then the payload
//
// The frame header has a checksum of its own, so a damaged length is caught before it is
// trusted: a frame is dropped as a torn write only when it is the last thing in the file
// and could be a write cut short by a power cut (its bytes run past the end, or the end
// is zeros where the disk never received the data). Anything else is damage, reported
// with the file and the offset. Journals of the first layout ("VRDJNL1\n", one checksum
// over the whole frame) are still read, and a start replaces them with this layout.
//
// A change frame's payload is the JSON of the changed records (see changes.hpp). A fold
// frame says "the world file with this stamp holds every change frame up to this
// number": written before the fold's rename, it lets a start after a crash between that
// rename and the journal's restart skip what the new world file already holds, so that no
// audit line is applied twice.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"
#include "store/fs.hpp"

namespace vrd::store {

// Which world file a journal extends.
struct WorldStamp {
  int64_t size = -1;  // -1: there was no world file
  uint32_t crc = 0;
  bool operator==(const WorldStamp&) const = default;
};
WorldStamp stampOf(std::string_view worldBytes);

enum class FrameKind : uint8_t { Changes = 1, Fold = 2 };

struct Frame {
  uint64_t seq = 0;
  FrameKind kind = FrameKind::Changes;
  std::string_view payload;
  uint64_t offset = 0;  // where the frame starts in the file
  uint64_t end = 0;     // where it ends
};

// A fold frame's payload.
struct FoldMark {
  WorldStamp world;
  uint64_t upTo = 0;  // the last change frame the world file holds
};
std::string foldPayload(const FoldMark& m);

inline constexpr size_t kJournalHeader = 24;
inline constexpr size_t kFrameHeader = 24;

// A journal's bytes, read.
struct JournalImage {
  WorldStamp base;
  std::vector<Frame> frames;  // views into the bytes read
  uint64_t validEnd = 0;      // the header and the whole frames end here
  bool torn = false;          // bytes after validEnd were dropped: a last write cut short
  bool current = true;        // written in this layout, not the first one
};

// A journal that cannot be used as it is: what is wrong with the file name, and that a
// start refused it without changing anything.
Status damaged(const std::string& name, std::string_view what);

// Reads a journal. A last write cut short is left out (torn); any other damage is an
// error naming the file (name) and the offset.
Status parseJournal(std::string_view bytes, const std::string& name, JournalImage& out);

// The change frames that extend the world file with stamp world: all of them when the
// journal was started on that file, else those after the last fold that wrote it. A
// journal that belongs to another world file is an error.
Status framesFor(const JournalImage& j, WorldStamp world, const std::string& name, std::vector<Frame>& out);

// The bytes of a journal's header, and of one frame.
std::string journalHeader(WorldStamp base);
std::string encodeFrame(uint64_t seq, FrameKind kind, std::string_view payload);

// Appends frames to the journal file, each flushed to the disk before append returns.
// After a write or a flush fails, the file's content is unknown (a failed fdatasync may
// have dropped pages that were written), so the writer never appends to it again: it is
// broken until restart starts a new journal. Not thread-safe: one caller at a time.
class JournalWriter {
 public:
  explicit JournalWriter(FileSystem& fs) : fs_(fs) {}
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Replaces the journal at path with a fresh one that extends base, holding the whole
  // frames carried (copied as they are; count of them given), through path + ".tmp", a
  // flush and a rename. The next frame gets number nextSeq.
  Status restart(const std::string& path, WorldStamp base, std::string_view carried, size_t frames, uint64_t nextSeq);
  // Continues the journal at path, whose whole frames end at end.
  Status open(const std::string& path, uint64_t end, size_t frames, uint64_t nextSeq);

  // Writes one frame and flushes it.
  Status append(FrameKind kind, std::string_view payload);
  // The bytes from offset from to the end, whole frames when from is a frame's start.
  Status tail(uint64_t from, std::string& out) const;

  bool broken() const { return broken_; }
  // Set: never appends again until restart (the file on the disk is not what the writer
  // knows, or not yet where a start looks).
  void setBroken(bool broken) { broken_ = broken; }
  uint64_t size() const { return size_; }
  size_t frames() const { return frames_; }  // frames in the file, folds included
  uint64_t nextSeq() const { return nextSeq_; }
  const std::string& path() const { return path_; }

 private:
  FileSystem& fs_;
  std::string path_;
  std::unique_ptr<WritableFile> file_;
  std::atomic<bool> broken_ = false;  // read by other threads deciding whether to fold
  // Read by other threads deciding whether to fold; written by the one caller.
  std::atomic<uint64_t> size_ = 0;
  std::atomic<size_t> frames_ = 0;
  uint64_t nextSeq_ = 1;
};

}  // namespace vrd::store
