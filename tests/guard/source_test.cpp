// Which address a request is counted under, and the setting that names trusted proxies.
#include "guard/source.hpp"

#include <gtest/gtest.h>

namespace vrd::guard {
namespace {

// An empty result means the text is no plain address: a port, a trailing space, a leading zero or
// a subnet is enough. An IPv4 address mapped into IPv6 comes out as IPv4, so one client doesn't
// get two counts.
TEST(Source, AddressesHaveOneFormEach) {
  struct Case {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},  // an IPv4 peer of a dual-stack listener
      {"::1", "::1"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"localhost", ""},
      {"1.2.3.4:80", ""},
      {"1.2.3.4 ", ""},
      {"01.2.3.4", ""},
      {"", ""},
      {"10.0.0.0/8", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalAddress(c.text), c.canonical) << c.text;

  EXPECT_EQ(withoutPort("198.51.100.7:51234"), "198.51.100.7");
  EXPECT_EQ(withoutPort("::ffff:198.51.100.7:51234"), "::ffff:198.51.100.7");
  // Without brackets the last group is taken as the port, though it could also be read as part of
  // the address, so a bare IPv6 address must not be passed here.
  EXPECT_EQ(withoutPort("2001:db8::1:443"), "2001:db8::1");
  EXPECT_EQ(withoutPort("[2001:db8::1]:443"), "2001:db8::1");
  EXPECT_EQ(withoutPort("memory"), "memory");
}

// An empty setting is accepted, but an empty entry beside a comma is not. Spaces may follow a
// comma but can't replace it.
TEST(Source, TheSettingIsAListOfAddressesAndNothingElse) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},
      {"127.0.0.1", true},
      {"127.0.0.1, ::1", true},
      {"127.0.0.1,", false},
      {",127.0.0.1", false},
      {"127.0.0.1,,::1", false},
      {"localhost", false},
      {"127.0.0.1:8080", false},
      {"10.0.0.0/8", false},
      {"127.0.0.1 ::1", false},
  };
  for (const Case& c : cases) {
    TrustedProxies p;
    Status st = TrustedProxies::parse(c.text, p);
    EXPECT_EQ(st.ok(), c.ok) << c.text << ": " << st.message();
  }
  TrustedProxies p;
  // The message quotes the entry at fault, not the whole list.
  EXPECT_EQ(TrustedProxies::parse("127.0.0.1,localhost", p).message(), "\"localhost\" não é um endereço IP");
}

TEST(Source, OnlyATrustedProxyIsBelievedAboutTheClient) {
  // none is never parsed into, and the case that uses it shows that a default list trusts no peer,
  // loopback included.
  TrustedProxies none, loopback;
  ASSERT_TRUE(TrustedProxies::parse("127.0.0.1, ::1", loopback).ok());
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const TrustedProxies* proxies;
    const char* source;
  } cases[] = {
      // Behind the proxy: the entry the proxy appended, whatever the client put before it.
      {"127.0.0.1", "198.51.100.7", &loopback, "198.51.100.7"},
      {"::ffff:127.0.0.1", "10.9.9.9, 198.51.100.7", &loopback, "198.51.100.7"},
      {"::1", " 2001:DB8::7 ", &loopback, "2001:db8::7"},
      {"127.0.0.1", "", &loopback, "127.0.0.1"},
      {"127.0.0.1", "unknown", &loopback, "127.0.0.1"},
      {"127.0.0.1", "198.51.100.7:4000", &loopback, "127.0.0.1"},
      // Any other peer: the header is the client's own text.
      {"203.0.113.9", "127.0.0.1", &loopback, "203.0.113.9"},
      {"127.0.0.1", "198.51.100.7", &none, "127.0.0.1"},
      {"::ffff:203.0.113.9", "198.51.100.7", &loopback, "203.0.113.9"},
  };
  // The peer is matched in canonical form, so a mapped loopback peer counts as the listed proxy.
  // Of several forwarded entries the last one wins; if it is empty or not a plain address, the
  // peer itself is the source.
  for (const Case& c : cases)
    EXPECT_EQ(sourceAddress(c.peer, c.forwardedFor, *c.proxies), c.source) << c.peer << " / " << c.forwardedFor;
}

}  // namespace
}  // namespace vrd::guard
