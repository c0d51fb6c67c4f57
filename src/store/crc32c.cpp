/*
 * Folds bytes into a running checksum, eight at a time with the SSE4.2 instruction where the
 * processor has it, otherwise one at a time through a table built at compile time.
 */
#include "store/crc32c.hpp"

#include <array>
#include <cstring>

namespace vrd {

namespace {

constexpr uint32_t kPoly = 0x82F63B78;  // reflected Castagnoli polynomial

constexpr std::array<uint32_t, 256> kTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Entry 128, for example, shifts down to 1 in seven steps, and the eighth makes it kPoly
    // itself.
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
    t[i] = c;
  }
  return t;
}();

uint32_t bytewise(uint32_t c, const unsigned char* p, size_t n) {
  while (n--) c = kTable[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t hardware(uint32_t c, const unsigned char* p, size_t n) {
  uint64_t c64 = c;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = __builtin_ia32_crc32di(c64, v);
  }
  c = static_cast<uint32_t>(c64);
  for (; n; --n) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}
// Reads as false until initialised, when the table gives the same sum.
const bool kHardware = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // Undoes the inversion of the previous result, which lets calls chain.
  uint32_t c = ~crc;
#if defined(__x86_64__)
  if (kHardware) return ~hardware(c, p, bytes.size());
#endif
  return ~bytewise(c, p, bytes.size());
}

}  // namespace vrd
