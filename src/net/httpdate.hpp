// HTTP dates: Last-Modified and Date are written as IMF-fixdate; the conditional headers
// are read in any of the three forms that clients still send.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vrd::net {

// "Sun, 06 Nov 1994 08:49:37 GMT" for Unix seconds.
std::string httpDate(int64_t unixSeconds);

// The Date field's text for now, written again only when the second changes.
const std::string& dateNow();

// Reads "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994" (all UTC); nothing for anything else.
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace vrd::net
