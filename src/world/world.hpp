// The world file and the audit list.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "world/clock.hpp"
#include "world/records.hpp"
#include "world/status.hpp"

namespace vrd {

// Reads the world file at path over db, which holds the defaults. A missing file
// leaves db as it is (not found); one that cannot be read is an error, and so is one
// that is not a valid world (with the parser's text).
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

// Reads a whole file into out. missing is set when it does not exist.
Status readWholeFile(const std::string& path, std::string& out, bool& missing);

// Flushes the directory holding path, so that a rename or a removal in it is durable.
void syncParent(const std::string& path);

// Appends "<local RFC 3339 time> <text>" to the audit list; the newest 1000 lines stay.
void audit(DB& db, std::string_view text, Time now);
// Appends a line as it stands, keeping the newest lines as audit does.
void addAuditLine(DB& db, std::string line);

inline constexpr size_t kAuditLines = 1000;

// Unix seconds as local RFC 3339 with whole seconds: 2026-12-16T09:30:00-03:00, or Z
// for a zero offset.
std::string rfc3339Local(int64_t unixSeconds);

}  // namespace vrd
