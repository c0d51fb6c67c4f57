// What keeps the players logged in across a binary upgrade: the running server hands
// its sessions and the players' memory-only fields to the process that replaces it,
// through memory only (the caller passes the bytes over an inherited memfd). They are
// never written to disk.
#pragma once
#include <string>
#include <string_view>

#include "api/server.hpp"
#include "base/status.hpp"

namespace vrd::api {

// The sessions still valid now, and the memory-only fields of every player who has any.
std::string handOver(Server& s) EXCLUDES(s.mu);

// Takes over what handOver wrote: the sessions of players that exist, and their fields.
// Bytes that cannot be read are an error and change nothing; nobody is then logged in.
// Returns the number of sessions taken in count.
Status takeOver(Server& s, std::string_view bytes, size_t& count) EXCLUDES(s.mu);

}  // namespace vrd::api
