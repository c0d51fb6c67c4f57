// The admin listener's address must never face the network.
#pragma once
#include <string_view>

namespace vrd::net {

// True for "host:port" whose host is a literal loopback address: IPv4 in 127.0.0.0/8,
// or "[::1]". Names (even "localhost") are refused: what they resolve to is up to the
// machine's files, not to this setting.
bool loopbackAddress(std::string_view address);

}  // namespace vrd::net
