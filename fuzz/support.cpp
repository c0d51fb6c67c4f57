/*
 * Reports a broken rule and aborts, answers random draws, and judges text as UTF-8 with a decoder
 * of its own. InputRandom reads from an Input it does not own, so each draw moves that reader on
 * and later choices depend on the order of earlier ones. Without an Input the draws are 0, but
 * serial numbers still count up.
 */
#include "support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vrd::fuzz {

void fail(const char* file, int line, const char* cond, std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n*** %.*s\n    (%s, at %s:%d)\n", static_cast<int>(what.size()), what.data(), cond, file,
               line);
  if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void InputRandom::secure(std::span<uint8_t> out) {
  // Requests of 8 bytes or more take the serial path and use no input; shorter ones use one input
  // byte per output byte.
  if (out.size() >= sizeof serial_) {
    // Big-endian at the end, so the ids read ...0001, ...0002 in a report.
    std::memset(out.data(), 0, out.size());
    ++serial_;
    for (size_t i = 0; i < sizeof serial_; ++i) out[out.size() - 1 - i] = static_cast<uint8_t>(serial_ >> (8 * i));
    return;
  }
  for (uint8_t& b : out) b = in_ ? in_->byte() : 0;
}

uint64_t InputRandom::loot(uint64_t n) {
  // A draw among no choices has no answer: the caller asked a meaningless question.
  FUZZ_CHECK(n > 0, "loot(0)");
  return in_ ? in_->byte() % n : 0;
}

bool validUtf8(std::string_view s) {
  // Indexed by sequence length: C0 80 decodes to 0, below the 0x80 that two bytes must reach, so
  // it is refused as overlong.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace vrd::fuzz
