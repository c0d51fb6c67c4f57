// CRC-32C (Castagnoli), the checksum of journal frames and of the world file a journal
// extends. Uses the processor's instruction where there is one: a world file of hundreds
// of megabytes is checked at every start.
#pragma once
#include <cstdint>
#include <string_view>

namespace vrd {

// Extends crc (0 to start) over bytes; crc32c(crc32c(0, a), b) == crc32c(0, a + b).
uint32_t crc32c(uint32_t crc, std::string_view bytes);

}  // namespace vrd
