// The login limits on their own, driven by the time each call is given.
#include "guard/throttle.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrd::guard {
namespace {

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

class Limits : public ::testing::Test {
 protected:
  // One attempt from start to verdict at t; the admission's verdict.
  Admission fail(const std::string& name, const std::string& address, int64_t t) {
    Admission a = throttle.admit(name, address, t);
    if (a) throttle.settle(name, address, Outcome::Failed, t);
    return a;
  }
  Admission succeed(const std::string& name, const std::string& address, int64_t t) {
    Admission a = throttle.admit(name, address, t);
    if (a) throttle.settle(name, address, Outcome::Succeeded, t);
    return a;
  }
  static void expectRefused(const Admission& a, Throttled reason, int64_t retryMs) {
    EXPECT_EQ(a.reason, reason);
    EXPECT_EQ(a.retryMs, retryMs);
  }

  LoginThrottle throttle;
  const std::string ana = "ana", home = "198.51.100.1", away = "203.0.113.5";
};

TEST_F(Limits, FiveFailuresThenAWaitThatDoublesUpToFifteenMinutes) {
  int64_t t = 0;
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fail(ana, home, t)) << i;
  // Each further attempt waits for its turn, the wait doubling after each failure.
  const int64_t waits[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900, 900};
  for (int64_t wait : waits) {
    expectRefused(throttle.admit(ana, home, t), Throttled::Account, wait * kSecond);
    expectRefused(throttle.admit(ana, home, t + wait * kSecond - 1), Throttled::Account, 1);
    t += wait * kSecond;
    ASSERT_TRUE(fail(ana, home, t)) << "after " << wait << " s";
  }
  // The right password is refused too while the pair waits: it is not checked at all.
  expectRefused(throttle.admit(ana, home, t + 1), Throttled::Account, 900 * kSecond - 1);
}

TEST_F(Limits, ASuccessClearsThePairAndOtherAddressesNeverNoticeIt) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail(ana, home, 0));
  ASSERT_TRUE(succeed(ana, home, 0));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(fail(ana, home, 0)) << i;
  EXPECT_FALSE(throttle.admit(ana, home, 0));

  // The real player elsewhere, and another account from the same address, go on.
  EXPECT_TRUE(succeed(ana, away, 0));
  EXPECT_TRUE(fail("bia", home, 0));

  // After the wait, the right password logs in and the count starts over.
  ASSERT_TRUE(succeed(ana, home, kSecond));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fail(ana, home, kSecond)) << i;
  EXPECT_FALSE(throttle.admit(ana, home, kSecond));
}

TEST_F(Limits, APairsCountIsForgottenFifteenMinutesAfterItsLastFailure) {
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fail(ana, home, i * kMinute));
  // Four failures within the window, a fifth just inside it: the wait begins.
  ASSERT_TRUE(fail(ana, home, 3 * kMinute + 15 * kMinute));
  EXPECT_FALSE(throttle.admit(ana, home, 18 * kMinute + 1));
  // Fifteen quiet minutes later the pair starts afresh.
  const int64_t later = 18 * kMinute + 15 * kMinute + 1;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(fail(ana, home, later)) << i;
}

TEST_F(Limits, AttemptsUnderWayCountAgainstTheAllowance) {
  // Many connections at the same instant: only five reach the check (and four at once).
  ThrottleLimits wide;
  wide.addressInFlight = 64;
  throttle = LoginThrottle(wide);
  int admitted = 0;
  for (int i = 0; i < 64; ++i) admitted += bool(throttle.admit(ana, home, 0));
  EXPECT_EQ(admitted, 5);
  // Answers that say nothing about the password (a full queue, a ban) give the place back.
  throttle.settle(ana, home, Outcome::Unchecked, 0);
  EXPECT_TRUE(throttle.admit(ana, home, 0));
  for (int i = 0; i < 5; ++i) throttle.settle(ana, home, Outcome::Failed, 0);

  // Past the allowance, one attempt at a time once the wait is over.
  EXPECT_TRUE(throttle.admit(ana, home, kSecond));
  expectRefused(throttle.admit(ana, home, kSecond), Throttled::Account, 2 * kSecond);

  // One address has four passwords checked at once at most, whatever the accounts.
  LoginThrottle narrow;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(narrow.admit("user" + std::to_string(i), away, 0)) << i;
  EXPECT_TRUE(narrow.admit(ana, away, 0));
  expectRefused(narrow.admit("user9", away, 0), Throttled::Address, kSecond);
  narrow.settle(ana, away, Outcome::Succeeded, 0);
  EXPECT_TRUE(narrow.admit("user9", away, 0));
}

TEST_F(Limits, ThirtyFailuresInAMinuteCloseTheAddressForAMinute) {
  // Thirty names, one failure each, within the minute.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(fail("user" + std::to_string(i), home, i * kSecond)) << i;
  const int64_t closed = 29 * kSecond;
  expectRefused(throttle.admit("fresh", home, closed), Throttled::Address, kMinute);
  expectRefused(throttle.admit(ana, home, closed + kMinute - 1), Throttled::Address, 1);
  EXPECT_TRUE(throttle.admit(ana, away, closed));  // another address is not touched
  EXPECT_TRUE(throttle.admit(ana, home, closed + kMinute));

  // The same thirty failures spread over more than a minute close nothing.
  LoginThrottle slow;
  for (int i = 0; i < 60; ++i) {
    const int64_t t = i * 2100;
    ASSERT_TRUE(slow.admit("user" + std::to_string(i), home, t)) << i;
    slow.settle("user" + std::to_string(i), home, Outcome::Failed, t);
  }
}

TEST_F(Limits, NewAccountsPerAddressWithinTheWindow) {
  ThrottleLimits three;
  three.registrations = 3;
  throttle = LoginThrottle(three);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(throttle.reserveRegistration(home, i * kMinute));
  expectRefused(throttle.reserveRegistration(home, 3 * kMinute), Throttled::Registration, 7 * kMinute);
  EXPECT_TRUE(throttle.reserveRegistration(away, 3 * kMinute));
  // A reservation that created nothing is given back.
  throttle.releaseRegistration(home);
  EXPECT_TRUE(throttle.reserveRegistration(home, 3 * kMinute));
  EXPECT_FALSE(throttle.reserveRegistration(home, 10 * kMinute - 1));
  EXPECT_TRUE(throttle.reserveRegistration(home, 10 * kMinute));  // the first one has aged out
}

TEST_F(Limits, TheCountersStayWithinTheirBoundTheOldestGoingFirst) {
  // Twenty thousand addresses each failing for a name of its own: twice the bound.
  for (int i = 0; i < 20000; ++i) {
    const std::string address = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    ASSERT_TRUE(fail("user" + std::to_string(i), address, 0));
  }
  EXPECT_EQ(throttle.pairs(), ThrottleLimits{}.maxPairs);
  EXPECT_EQ(throttle.addresses(), ThrottleLimits{}.maxAddresses);

  // A pair touched lately stays; the oldest were dropped.
  ThrottleLimits small;
  small.maxPairs = 3;
  LoginThrottle few(small);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(few.admit(ana, home, 0));
    few.settle(ana, home, Outcome::Failed, 0);
  }
  for (const char* other : {"b1", "b2"}) {
    ASSERT_TRUE(few.admit(other, home, 0));
    few.settle(other, home, Outcome::Failed, 0);
  }
  EXPECT_FALSE(few.admit(ana, home, 0));  // refused, and touched again
  for (const char* other : {"c1", "c2"}) {
    ASSERT_TRUE(few.admit(other, home, 0));
    few.settle(other, home, Outcome::Failed, 0);
  }
  EXPECT_EQ(few.pairs(), 3u);
  EXPECT_FALSE(few.admit(ana, home, 0));
}

TEST_F(Limits, TwentyNewAccountsPerTenMinutesAndSixtyPerDay) {
  // Twenty friends at once; the 21st waits for the first to age out of the ten minutes.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(throttle.reserveRegistration(home, i * kSecond)) << i;
  expectRefused(throttle.reserveRegistration(home, 20 * kSecond), Throttled::Registration, 10 * kMinute - 20 * kSecond);
  // Three rooms of them a day; the fourth waits for the day of the first.
  for (int room = 1; room < 3; ++room)
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(throttle.reserveRegistration(home, room * 60 * kMinute)) << room << i;
  expectRefused(throttle.reserveRegistration(home, 180 * kMinute), Throttled::Registration,
                24 * 60 * kMinute - 180 * kMinute);
  EXPECT_TRUE(throttle.reserveRegistration(away, 180 * kMinute));
  EXPECT_TRUE(throttle.reserveRegistration(home, 24 * 60 * kMinute));
}

TEST_F(Limits, LongWaitsAndLargeSettingsNeverOverflow) {
  ThrottleLimits big;
  big.firstWaitMs = 30LL * 24 * 3600 * 1000;
  big.maxWaitMs = 30LL * 24 * 3600 * 1000;
  big.pairWindowMs = 31LL * 24 * 3600 * 1000;  // the count never ages out between attempts
  big.pairFailures = 1;
  throttle = LoginThrottle(big);
  for (int i = 0; i < 60; ++i) {
    const int64_t t = i * big.maxWaitMs;
    ASSERT_TRUE(fail(ana, home, t)) << i;
    expectRefused(throttle.admit(ana, home, t), Throttled::Account, big.maxWaitMs);
  }
}

}  // namespace
}  // namespace vrd::guard
