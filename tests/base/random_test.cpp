/*
 * Checks the form of generated ids and that one source yields differing ones.
 */
#include "base/random.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrd {
namespace {

TEST(Random, UidIs48LowercaseHexCharacters) {
  SystemRandom rnd;
  std::string a = uid(rnd), b = uid(rnd);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // 48 hex digits can hold 192 bits, so a repeat here would hardly be chance.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vrd
