#include "store/history_file.hpp"

#include <zstd.h>

#include <cstring>

#include "store/bytes.hpp"
#include "store/crc32c.hpp"

namespace vrd::store::history {

namespace {

constexpr std::string_view kFrameMagic = "VRDH";
constexpr std::string_view kBlockMagic = "VRDZ";
// No save writes more than this in one frame; a larger length is damage.
constexpr uint32_t kMaxPayload = 256u << 20;
constexpr int kLevel = 3;

using bytes::get32;
using bytes::get64;
using bytes::put32;
using bytes::put64;

// Whether the header at rest (of size header, magic first) checks.
bool headerChecks(std::string_view rest, std::string_view magic, size_t header) {
  return rest.size() >= header && rest.substr(0, 4) == magic &&
         get32(rest, header - 4) == crc32c(0, rest.substr(0, header - 4)) && get32(rest, 4) <= kMaxPayload;
}

bool allZeros(std::string_view b) { return b.find_first_not_of('\0') == std::string_view::npos; }

// Walks units (frames or blocks) of the given header layout; take is called with each whose
// header and body check.
// A frame's payload is JSON, which never ends in a zero byte: a last frame that does was
// cut short by a power cut (the disk never received its end). Blocks have no such rule.
template <class Take>
uint64_t walk(std::string_view bytes, std::string_view magic, size_t header, size_t crcAt, const OnSkipped& skipped,
              bool zeroEndIsTorn, Take take) {
  size_t at = 0, validEnd = 0;
  while (at < bytes.size()) {
    std::string_view rest = bytes.substr(at);
    if (headerChecks(rest, magic, header)) {
      const size_t len = get32(rest, 4);
      if (header + len <= rest.size() && get32(rest, crcAt) == crc32c(0, rest.substr(header, len))) {
        take(rest.substr(0, header + len), at);
        at += header + len;
        validEnd = at;
        continue;
      }
      // Runs past the end, or ends in zeros at the end: a last write cut short.
      if (header + len > rest.size() ||
          (zeroEndIsTorn && header + len == rest.size() && len > 0 && rest.back() == '\0')) {
        if (skipped) skipped({at, bytes.size(), true});
        return validEnd;
      }
    }
    // Nothing here checks: the next place where a header does.
    size_t next = at + 1;
    for (;; ++next) {
      next = bytes.find(magic, next);
      if (next == std::string_view::npos) {
        next = bytes.size();
        break;
      }
      if (headerChecks(bytes.substr(next), magic, header)) break;
    }
    const bool torn = next == bytes.size() && (rest.size() < header || allZeros(rest));
    if (skipped) skipped({at, next, torn});
    at = next;
  }
  return validEnd;
}

}  // namespace

void appendFrame(std::string& out, int64_t at, Kind kind, std::string_view payload) {
  const size_t start = out.size();
  out.append(kFrameMagic);
  put32(out, static_cast<uint32_t>(payload.size()));
  put64(out, static_cast<uint64_t>(at));
  out.push_back(static_cast<char>(kind));
  out.append(3, '\0');
  put32(out, crc32c(0, payload));
  put32(out, crc32c(0, std::string_view(out).substr(start)));
  out.append(payload);
}

uint64_t walkFrames(std::string_view bytes, const OnRecord& each, const OnSkipped& skipped) {
  return walk(bytes, kFrameMagic, kFrameHeader, 20, skipped, true, [&](std::string_view f, size_t at) {
    each({static_cast<int64_t>(get64(f, 8)), static_cast<Kind>(f[16]), f.substr(kFrameHeader), at});
  });
}

void appendBlock(std::string& out, std::string_view raw, int64_t first, int64_t last) {
  std::string data(ZSTD_compressBound(raw.size()), '\0');
  const size_t n = ZSTD_compress(data.data(), data.size(), raw.data(), raw.size(), kLevel);
  data.resize(ZSTD_isError(n) ? 0 : n);
  const size_t start = out.size();
  out.append(kBlockMagic);
  put32(out, static_cast<uint32_t>(data.size()));
  put64(out, static_cast<uint64_t>(first));
  put64(out, static_cast<uint64_t>(last));
  put32(out, crc32c(0, data));
  put32(out, crc32c(0, std::string_view(out).substr(start)));
  out.append(data);
}

void walkBlocks(std::string_view bytes, int64_t from, int64_t to, const OnRecord& each, const OnSkipped& skipped) {
  std::string raw;
  walk(bytes, kBlockMagic, kBlockHeader, 24, skipped, false, [&](std::string_view b, size_t at) {
    const auto first = static_cast<int64_t>(get64(b, 8)), last = static_cast<int64_t>(get64(b, 16));
    if (last < from || first > to) return;
    std::string_view data = b.substr(kBlockHeader);
    const unsigned long long size = ZSTD_getFrameContentSize(data.data(), data.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxPayload) {
      if (skipped) skipped({at, at + b.size(), false});
      return;
    }
    raw.resize(size);
    const size_t n = ZSTD_decompress(raw.data(), raw.size(), data.data(), data.size());
    if (ZSTD_isError(n) || n != size) {
      if (skipped) skipped({at, at + b.size(), false});
      return;
    }
    // The block checked whole: any fault inside it is the block's.
    walkFrames(raw, each, [&](const Skipped&) {
      if (skipped) skipped({at, at + b.size(), false});
    });
  });
}

std::string damageNote(const std::string& file, const Skipped& s) {
  if (s.torn)
    return "Histórico: " + file + ": o fim, a partir do byte " + std::to_string(s.from) +
           ", estava incompleto e foi descartado";
  return "Histórico: " + file + ": dano do byte " + std::to_string(s.from) + " ao " + std::to_string(s.to) +
         "; esse trecho foi pulado";
}

}  // namespace vrd::store::history
