// UTF-8 checks shared by the reader and the writer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vrd::json::utf8 {

// Length of the valid UTF-8 sequence at p (1 to 4), or 0 when the byte at p starts no
// valid sequence (stray continuation byte, overlong form, surrogate, beyond U+10FFFF,
// or cut short).
inline size_t validSequence(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c < 0xF0) {
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c < 0xF5) {
    if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// Replaces every byte that starts no valid sequence with U+FFFD, in place.
void sanitize(std::string& s);

}  // namespace vrd::json::utf8
