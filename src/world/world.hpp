// The audit list, and the clock's and the random source's system forms.
#pragma once
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "world/records.hpp"

namespace vrd {

// Appends "<local RFC 3339 time> <text>" to the audit list; the newest 1000 lines stay.
void audit(DB& db, std::string_view text, Time now);
// Appends a line as it stands, keeping the newest lines as audit does.
void addAuditLine(DB& db, std::string line);

inline constexpr size_t kAuditLines = 1000;

// Unix seconds as local RFC 3339 with whole seconds: 2026-12-16T09:30:00-03:00, or Z
// for a zero offset.
std::string rfc3339Local(int64_t unixSeconds);

}  // namespace vrd
