// What the fuzz targets share: reading the fuzz input as small choices, randomness that
// the input steers, an independent UTF-8 check, and the way a broken rule is reported.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/random.hpp"

namespace vrd::fuzz {

// Reports a broken rule and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* file, int line, const char* cond, std::string_view what,
                       std::string_view detail = {});

// FUZZ_CHECK(condition, what broke[, detail for the report])
#define FUZZ_CHECK(cond, ...) ((cond) ? (void)0 : ::vrd::fuzz::fail(__FILE__, __LINE__, #cond, __VA_ARGS__))

// The fuzz input read front to back, one choice at a time. Past the end every read is
// 0, so any prefix of an input is a valid input.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  bool empty() const { return p_ == end_; }
  uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  bool bit() { return byte() & 1; }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
  // One of n choices (n > 0).
  size_t pick(size_t n) { return (n > 255 ? u16() : byte()) % n; }
  // Whatever is left, taken whole.
  std::string rest() {
    const uint8_t* from = std::exchange(p_, end_);
    return std::string(reinterpret_cast<const char*>(from), static_cast<size_t>(end_ - from));
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Cube draws and creature loot come from the input, so the fuzzer chooses the outcomes.
// Identifiers (24 secure bytes, see uid) get a serial number instead: real ones are 192
// random bits and never collide, and a collision forged by the input would only test
// the harness.
class InputRandom final : public Random {
 public:
  // Ids count up from firstSerial + 1: start past the ids of a world built beforehand.
  explicit InputRandom(Input* in, uint64_t firstSerial = 0) : in_(in), serial_(firstSerial) {}

  void secure(std::span<uint8_t> out) override;
  uint64_t loot(uint64_t n) override;

 private:
  Input* in_;  // null: every draw is 0
  uint64_t serial_;
};

// Well-formed UTF-8 (no overlong form, no surrogate, nothing beyond U+10FFFF). Written
// apart from the project's own check so that it can judge that one.
bool validUtf8(std::string_view s);

}  // namespace vrd::fuzz
