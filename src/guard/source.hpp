// The address a request comes from, as the login limits count it. Behind a proxy on the
// same machine every client would share the proxy's address, so the proxies named at
// start are believed about the client they pass on (the last entry of X-Forwarded-For,
// the one the proxy itself wrote); from any other peer that header is the client's own
// text and is ignored, so a client cannot move itself out of its address's count.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.hpp"

namespace vrd::guard {

// One form per address: IPv4 in dotted decimal (an IPv4-mapped IPv6 address, as a
// dual-stack listener reports IPv4 peers, included), IPv6 in its shortest form. Empty
// when text is not an IP address.
std::string canonicalAddress(std::string_view text);

// The peer's address without the port of "address:port" (the form the network layer
// logs); text that has no port is returned as it is.
std::string_view withoutPort(std::string_view peer);

class TrustedProxies {
 public:
  // A comma-separated list of IP addresses, blanks around each allowed; empty for none.
  // Anything else (a name, a port, a range, an empty entry) is an error naming it.
  static Status parse(std::string_view text, TrustedProxies& out);

  bool empty() const { return addresses_.empty(); }
  bool contains(std::string_view canonical) const;

 private:
  std::vector<std::string> addresses_;  // canonical forms
};

// The source of a request from peer (its address): the last entry of forwardedFor when
// the peer is a trusted proxy and that entry is an IP address, else the peer itself.
std::string sourceAddress(std::string_view peer, std::string_view forwardedFor, const TrustedProxies& proxies);

}  // namespace vrd::guard
