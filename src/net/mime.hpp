// Content types of static files.
#pragma once
#include <string_view>

namespace vrd::net {

// The type for a file name's extension (letter case ignored); empty when unknown.
std::string_view typeByExtension(std::string_view fileName);

// For files of unknown extension: plain text unless the first bytes hold binary
// control characters.
std::string_view sniffType(std::string_view head);

}  // namespace vrd::net
