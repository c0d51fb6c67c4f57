// The world file and the audit list.
#pragma once
#include <string>
#include <span>
#include <string_view>

#include "world/clock.hpp"
#include "world/records.hpp"
#include "world/status.hpp"

namespace vrd {

// Reads the world file at path over db, which holds the defaults. A file that is
// missing or cannot be read leaves db as it is (not found); one that is not a valid
// world is an error with the parser's text.
Status loadWorldFile(const std::string& path, DB& db);

class SaveCache;

// Writes the whole world to path through path + ".tmp" (mode 0600) and a rename.
// The world in memory is not touched.
// The temporary file is flushed to the disk before the rename, and the directory
// after it, so a power cut leaves either the old or the new complete file.
// With a cache, only the players changed since its last use are serialised again.
Status save(const DB& db, const std::string& path, SaveCache* cache = nullptr);

// Writes bytes, given as pieces in order, to path the same way.
Status writeFileDurably(const std::string& path, std::span<const std::string_view> pieces);

// Appends "<local RFC 3339 time> <text>" to the audit list; the newest 1000 lines stay.
void audit(DB& db, std::string_view text, Time now);

inline constexpr size_t kAuditLines = 1000;

// Unix seconds as local RFC 3339 with whole seconds: 2026-12-16T09:30:00-03:00, or Z
// for a zero offset.
std::string rfc3339Local(int64_t unixSeconds);

}  // namespace vrd
