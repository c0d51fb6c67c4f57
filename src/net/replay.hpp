// A whole connection served from bytes in memory: the client sends input and then
// closes its side; the result is every byte the server wrote back. The connection runs
// as on a socket, world handlers included, but on the calling thread and with no clock
// (no time limit can pass). For the fuzzer and for tests of what a client may send.
#pragma once
#include <string>
#include <string_view>

#include "api/server.hpp"
#include "net/service.hpp"

namespace vrd::net {

std::string replayPublic(api::Server& server, const PublicSite& site, std::string_view input);
std::string replayAdmin(api::Server& server, const AdminSite& site, std::string_view input);

}  // namespace vrd::net
