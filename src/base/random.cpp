/*
 * Fills buffers from the kernel's random source, seeds a Mersenne Twister from it once for loot
 * draws, and spells bytes as hexadecimal text for ids.
 */
#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vrd {

namespace {
[[noreturn]] void randomFailed() {
  std::fputs("secure random source failed\n", stderr);
  std::_Exit(1);
}
}  // namespace

SystemRandom::SystemRandom() {
  uint64_t seed = 0;
  secure({reinterpret_cast<uint8_t*>(&seed), sizeof seed});
  prng_.seed(seed);
}

void SystemRandom::secure(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      randomFailed();
    }
    // getrandom may deliver fewer bytes than asked, so done carries the loop on; an empty span
    // makes no call.
    done += static_cast<size_t>(n);
  }
}

// n must be at least 1: with 0 the bound n - 1 wraps to the largest uint64_t.
uint64_t SystemRandom::loot(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(prng_); }

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = digits[bytes[i] >> 4];
    s[2 * i + 1] = digits[bytes[i] & 15];
  }
  return s;
}

std::string uid(Random& rnd) {
  uint8_t b[24];
  rnd.secure(b);
  return hex(b);
}

}  // namespace vrd
