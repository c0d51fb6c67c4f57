// Time as the rules see it. Handlers and loops read the real clock once per request or
// tick and pass the reading down; no rule reads the clock itself, so tests can drive
// any cooldown or expiry without sleeping.
#pragma once
#include <cstdint>

namespace vrd {

struct Time {
  int64_t ms = 0;  // Unix time in milliseconds

  static constexpr Time ofSec(int64_t s) { return Time{s * 1000}; }
  // Whole Unix seconds, rounded down.
  constexpr int64_t sec() const { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }
  constexpr Time plusMs(int64_t d) const { return Time{ms + d}; }
  friend constexpr bool operator<(Time a, Time b) { return a.ms < b.ms; }
  friend constexpr bool operator==(Time a, Time b) { return a.ms == b.ms; }
};

// The earliest instant: every real reading lies after it.
inline constexpr Time kDawn{INT64_MIN};

// The wall clock. Only handlers and background loops call it.
Time now();

}  // namespace vrd
