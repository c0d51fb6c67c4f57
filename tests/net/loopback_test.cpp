// Which admin addresses are accepted: literal loopback only, whatever else parses.
#include "net/loopback.hpp"

#include <gtest/gtest.h>

namespace vrd::net {
namespace {

TEST(Loopback, OnlyLiteralLoopbackAddressesWithAPort) {
  struct Case {
    const char* address;
    bool ok;
  };
  const Case cases[] = {
      {"127.0.0.1:8788", true},
      {"127.0.0.2:9000", true},
      {"127.255.255.254:1", true},
      {"127.0.0.1:0", true},
      {"[::1]:8788", true},
      {"0.0.0.0:8788", false},
      {":8788", false},
      {"[::]:8788", false},
      {"192.168.1.10:8788", false},
      {"128.0.0.1:8788", false},
      {"localhost:8788", false},
      {"example.org:8788", false},
      {"::1:8788", false},                 // an IPv6 host needs brackets
      {"[::ffff:127.0.0.1]:8788", false},  // mapped, and reached over the IPv6 stack
      {"0177.0.0.1:8788", false},          // octal forms are not taken
      {"127.1:8788", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:123456", false},
      {"127.0.0.1:http", false},
      {"127.0.0.1:-1", false},
      {"", false},
      {"[::1]", false},
      {"[]:8788", false},
  };
  for (const Case& c : cases) EXPECT_EQ(loopbackAddress(c.address), c.ok) << c.address;
}

}  // namespace
}  // namespace vrd::net
