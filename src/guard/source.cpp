/*
 * Reduces the different spellings of an IP address to one text, and uses that text to decide which
 * address a request counts under. Both the proxy list and the peer go through canonicalAddress,
 * which is why plain string comparison is enough to recognise a trusted proxy. Text that cannot be
 * parsed yields an empty string, which the callers here treat as "not an address".
 */
#include "guard/source.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vrd::guard {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string canonicalAddress(std::string_view text) {
  // inet_pton wants a terminated string, and no address is longer than this.
  char buf[INET6_ADDRSTRLEN + 1];
  // The strict bound leaves room for the terminator written below.
  if (text.empty() || text.size() >= sizeof buf) return {};
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  char out[INET6_ADDRSTRLEN];
  unsigned char v4[4], v6[16];
  if (inet_pton(AF_INET, buf, v4) == 1) return inet_ntop(AF_INET, v4, out, sizeof out);
  if (inet_pton(AF_INET6, buf, v6) != 1) return {};
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(v6, v6 + 12, kMapped)) return inet_ntop(AF_INET, v6 + 12, out, sizeof out);
  return inet_ntop(AF_INET6, v6, out, sizeof out);
}

std::string_view withoutPort(std::string_view peer) {
  const size_t colon = peer.rfind(':');
  if (colon == std::string_view::npos) return peer;
  const std::string_view port = peer.substr(colon + 1);
  // Only a tail made purely of digits is taken as a port; otherwise the text comes back whole.
  if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return peer;
  std::string_view host = peer.substr(0, colon);
  // "[::1]:443" gives "::1". Without brackets, "::1" splits into ":" and "1", and as ":" is no
  // address the check below returns the text whole.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  // An IPv6 address alone also ends in ":digits"; only a whole address before it counts.
  if (host.find(':') != std::string_view::npos && canonicalAddress(host).empty()) return peer;
  return host;
}

Status TrustedProxies::parse(std::string_view text, TrustedProxies& out) {
  out.addresses_.clear();
  if (text.empty()) return {};
  // A comma always starts another entry, so a trailing one leads to an empty entry and an error.
  // start is then at most text.size(), which substr accepts.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    const std::string_view entry = trim(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    std::string address = canonicalAddress(entry);
    if (address.empty()) return Status::error("\"" + std::string(entry) + "\" não é um endereço IP");
    out.addresses_.push_back(std::move(address));
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

// Compares text exactly, so the argument must already have been through canonicalAddress.
bool TrustedProxies::contains(std::string_view canonical) const {
  return std::find(addresses_.begin(), addresses_.end(), canonical) != addresses_.end();
}

std::string sourceAddress(std::string_view peer, std::string_view forwardedFor, const TrustedProxies& proxies) {
  std::string own = canonicalAddress(peer);
  if (own.empty()) return std::string(peer);  // not a socket (a test, the fuzzer): the text is the key
  if (forwardedFor.empty() || !proxies.contains(own)) return own;
  const size_t comma = forwardedFor.rfind(',');
  std::string client =
      canonicalAddress(trim(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1)));
  return client.empty() ? own : client;
}

}  // namespace vrd::guard
