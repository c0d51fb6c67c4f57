// The bytes of history: checksummed frames, one per save, and compressed blocks of them.
//
// Layout, little-endian:
//   frame   "VRDH", payload length (uint32), the save's time in Unix milliseconds (int64),
//           kind (1 byte), 3 zero bytes, CRC-32C of the payload, CRC-32C of the 24 bytes
//           before it; then the payload
//   block   "VRDZ", data length (uint32), the first and the last frame's time (int64 each),
//           CRC-32C of the data, CRC-32C of the 28 bytes before it; then the data: zstd's
//           compression of whole frames
//
// A segment being written holds frames; a closed one holds blocks. Either is read past
// damage: what does not check is reported with its offset and skipped up to the next
// header that does, so one bad byte costs the frames (or the block) it hits, never the
// rest of the file. Only bytes that cannot be a whole frame at the very end of a file (a
// write cut short, or zeros where the disk never received it) are a torn tail.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/status.hpp"

namespace vrd::store::history {

enum class Kind : uint8_t {
  Changes = 1,  // the records a save changed, without their secrets, and its audit lines
  Secrets = 2,  // the secrets of the players of the frame before (backups only)
};

struct Record {
  int64_t at = 0;
  Kind kind = Kind::Changes;
  std::string_view payload;
  uint64_t offset = 0;  // of the frame, in its file or its block
};

inline constexpr size_t kFrameHeader = 28;
inline constexpr size_t kBlockHeader = 32;

void appendFrame(std::string& out, int64_t at, Kind kind, std::string_view payload);

// What a walk found wrong: bytes from..to skipped; torn when they are a tail cut short.
struct Skipped {
  uint64_t from = 0, to = 0;
  bool torn = false;
};
using OnRecord = std::function<void(const Record&)>;
using OnSkipped = std::function<void(const Skipped&)>;

// Calls each for every whole frame of bytes, in order; skipped for each stretch of
// damage. Returns where the last whole frame ends.
uint64_t walkFrames(std::string_view bytes, const OnRecord& each, const OnSkipped& skipped);

// The block of raw (whole frames) with the times of its first and last frame.
void appendBlock(std::string& out, std::string_view raw, int64_t first, int64_t last);

// Calls each with the frames of every block whose times meet [from, to], decompressed;
// offsets of damage are the file's (a block that does not decompress is skipped whole).
void walkBlocks(std::string_view bytes, int64_t from, int64_t to, const OnRecord& each, const OnSkipped& skipped);

// The text of a damage note for the log: file, offsets, and that it was skipped.
std::string damageNote(const std::string& file, const Skipped& s);

}  // namespace vrd::store::history
