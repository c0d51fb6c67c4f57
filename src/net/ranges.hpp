// The Range header of static file requests.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace vrd::net {

struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};

enum class RangeError { None, Invalid, NoOverlap };

struct RangeSet {
  std::vector<ByteRange> ranges;  // in the order asked; empty when there was no header
  RangeError error = RangeError::None;
};

// Reads "bytes=a-b, c-, -n" against a file of the given size. Ranges past the end are
// dropped; when none is left the whole set cannot be satisfied.
RangeSet parseRange(std::string_view header, uint64_t size);

}  // namespace vrd::net
