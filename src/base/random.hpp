// Randomness as the rules see it: passed in, never reached for, so tests can script it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>

namespace vrd {

class Random {
 public:
  virtual ~Random() = default;
  // Bytes from the secure source: identifiers, keys, salts, tokens and cube draws.
  virtual void secure(std::span<uint8_t> out) = 0;
  // Uniform integer in [0, n) from the ordinary generator: creature loot.
  virtual uint64_t loot(uint64_t n) = 0;
};

// The operating system's secure source, and a loot generator seeded unpredictably.
// A failing secure source ends the process: nothing may go on without fresh identifiers.
class SystemRandom final : public Random {
 public:
  SystemRandom();
  void secure(std::span<uint8_t> out) override;
  uint64_t loot(uint64_t n) override;

 private:
  std::mt19937_64 prng_;
};

// 24 secure bytes as 48 lowercase hexadecimal characters: every id, token, salt and key.
std::string uid(Random& rnd);

// Bytes as lowercase hexadecimal, high nibble first.
std::string hex(std::span<const uint8_t> bytes);

}  // namespace vrd
