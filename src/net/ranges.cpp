/*
 * Turns a Range header into start and length pairs that lie within the file. parseRange walks the
 * comma-separated list, using trim and number on each piece; a syntax error discards the ranges
 * gathered so far, while an unsatisfiable range is only skipped.
 */
#include "net/ranges.hpp"

#include <limits>

namespace vrd::net {

static std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

static bool number(std::string_view s, uint64_t& v) {
  if (s.empty()) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so v never exceeds the int64_t maximum and b - a + 1 below cannot
    // wrap.
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

RangeSet parseRange(std::string_view header, uint64_t size) {
  RangeSet out;
  if (header.empty()) return out;
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return {{}, RangeError::Invalid};
  header.remove_prefix(kUnit.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view part = trim(header.substr(0, comma));
    // Empty list elements are skipped, so "bytes=,0-1" is valid.
    if (!part.empty()) {
      size_t dash = part.find('-');
      if (dash == std::string_view::npos) return {{}, RangeError::Invalid};
      std::string_view first = trim(part.substr(0, dash)), last = trim(part.substr(dash + 1));
      uint64_t a = 0, b = 0;
      if (first.empty()) {
        // The last b bytes. Asking for none of them, or of an empty file, cannot be met.
        if (!number(last, b)) return {{}, RangeError::Invalid};
        if (b == 0 || size == 0) {
          noOverlap = true;
        } else {
          // With size 1000, "-200" gives start 800 and length 200, while "-5000" is cut to the
          // whole file.
          if (b > size) b = size;
          out.ranges.push_back({size - b, b});
        }
      } else {
        if (!number(first, a)) return {{}, RangeError::Invalid};
        if (a >= size) {
          noOverlap = true;
        } else if (last.empty()) {
          out.ranges.push_back({a, size - a});
        } else {
          if (!number(last, b) || a > b) return {{}, RangeError::Invalid};
          // a < size holds here, so the clamp keeps a <= b: with size 1000, "900-1999" becomes 900
          // to 999, length 100.
          if (b >= size) b = size - 1;
          out.ranges.push_back({a, b - a + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // One satisfiable range is enough: the error is set only when none remains.
  if (noOverlap && out.ranges.empty()) out.error = RangeError::NoOverlap;
  return out;
}

}  // namespace vrd::net
