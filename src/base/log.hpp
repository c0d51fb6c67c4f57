// The one console log: standard error, one line per entry, stamped with the local date
// and time as "YYYY/MM/DD HH:MM:SS text". No levels. Keys, codes, tokens and passwords
// never go through here.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

namespace vrd {

// "YYYY/MM/DD HH:MM:SS" in local time.
std::string logStamp(std::time_t t);

// Writes one entry; safe from any thread, lines never interleave.
void logLine(std::string_view text);

// Logs the text and ends the process with status 1, at once and without a save: for
// failures at start and of a listener, never for a request.
[[noreturn]] void fatal(std::string_view text);

}  // namespace vrd
