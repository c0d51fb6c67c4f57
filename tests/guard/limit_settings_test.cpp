// The login limits' settings: their defaults, what each variable sets, the values that
// stop the start, and the README's settings table listing every one with its default.
#include "guard/limit_settings.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace vrd::guard {
namespace {

// Stands a map in for the environment. A name missing from the map reads as an empty string, so to
// readLimits an unset variable and one set to nothing look the same.
Status read(const std::map<std::string, std::string>& env, ThrottleLimits& out) {
  return readLimits(
      [&](std::string_view name) {
        // The map is keyed by std::string with the plain comparator, so a string_view has to
        // become a string before the lookup.
        auto it = env.find(std::string(name));
        return it == env.end() ? std::string() : it->second;
      },
      out);
}

const LimitSetting& row(std::string_view variable) {
  for (const LimitSetting& r : limitSettings())
    if (r.variable == variable) return r;
  // ADD_FAILURE records the failure and carries on, so a reference must still be returned; the
  // first row serves, and the test has failed by then anyway.
  ADD_FAILURE() << variable << " is no setting";
  return limitSettings().front();
}

TEST(LimitSettings, DefaultsFitTwentyFriendsAndBoundAFlood) {
  ThrottleLimits limits;
  // 1 differs from the default of 20, so a readLimits that skipped unset variables would be caught
  // by the table below.
  limits.registrations = 1;  // replaced by the default
  ASSERT_TRUE(read({}, limits).ok());
  const std::pair<std::string_view, int64_t> defaults[] = {
      {"VRD_LOGIN_FAILURES", 5},          {"VRD_LOGIN_WAIT", 1},
      {"VRD_LOGIN_MAX_WAIT", 900},        {"VRD_LOGIN_FORGET", 900},
      {"VRD_LOGIN_ADDRESS_FAILURES", 30}, {"VRD_LOGIN_ADDRESS_WINDOW", 60},
      {"VRD_LOGIN_ADDRESS_BLOCK", 60},    {"VRD_LOGIN_ADDRESS_CHECKS", 4},
      {"VRD_REGISTRATIONS", 20},          {"VRD_REGISTRATION_WINDOW", 600},
      {"VRD_REGISTRATIONS_PER_DAY", 60},
  };
  // Without this count, a setting added to limitSettings() but not to the table would go
  // unnoticed, as the loop below looks up only the names listed here.
  ASSERT_EQ(std::size(defaults), limitSettings().size());
  for (auto [variable, value] : defaults) EXPECT_EQ(row(variable).get(limits), value) << variable;

  // What the defaults promise: 20 registrations within 10 minutes, and at most 10
  // passwords of one account checked from one address within 15 s (5 at once, then one
  // after each doubling wait).
  EXPECT_GE(limits.registrations, 20);
  EXPECT_LE(limits.registrationWindowMs, 10 * 60 * 1000);
  int checked = limits.pairFailures;
  // With 5 failures and a first wait of 1 s, the attempts fall at 1, 3, 7 and 15 s, so the count
  // goes from 5 to 9; the next would come at 31 s. t must grow before wait doubles, or each step
  // would add the following wait.
  for (int64_t t = 0, wait = limits.firstWaitMs; t + wait <= 15'000; t += wait, wait *= 2) ++checked;
  EXPECT_LE(checked, 10);
}

// Both 1234 and 7 differ from the defaults of the rows they are used for, so a row that ignored
// its variable would fail. The first wait needs the small value because 1234 would pass the
// default max wait of 900 and be refused.
TEST(LimitSettings, EachVariableSetsItsLimit) {
  for (const LimitSetting& r : limitSettings()) {
    SCOPED_TRACE(std::string(r.variable));
    ThrottleLimits limits;
    // Large enough for every row, and the max wait stays above the first.
    const int64_t value = r.variable == "VRD_LOGIN_WAIT" ? 7 : 1234;
    ASSERT_TRUE(read({{std::string(r.variable), std::to_string(value)}}, limits).ok());
    EXPECT_EQ(r.get(limits), value);
    // And nothing else.
    const ThrottleLimits defaults;
    // Catches two rows that write the same field, or a row that disturbs another's.
    for (const LimitSetting& other : limitSettings()) {
      if (other.variable != r.variable) {
        EXPECT_EQ(other.get(limits), other.get(defaults)) << other.variable;
      }
    }
  }
  ThrottleLimits limits;
  ASSERT_TRUE(read({{"VRD_LOGIN_WAIT", "3"}}, limits).ok());
  EXPECT_EQ(limits.firstWaitMs, 3000);  // seconds, kept as milliseconds
  // Both upper ends are inclusive: one more of either kind is refused in the next test. 2592000 s
  // is 30 days, which in milliseconds no longer fits a signed 32-bit integer.
  ASSERT_TRUE(read({{"VRD_LOGIN_MAX_WAIT", "2592000"}, {"VRD_LOGIN_FAILURES", "1000000"}}, limits).ok());
}

TEST(LimitSettings, ABadValueIsAnErrorNamingItsVariable) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      {{{"VRD_REGISTRATIONS", "0"}}, "VRD_REGISTRATIONS deve ser um número inteiro de 1 a 1000000, não \"0\""},
      {{{"VRD_REGISTRATIONS", "-3"}}, "VRD_REGISTRATIONS deve ser um número inteiro de 1 a 1000000, não \"-3\""},
      {{{"VRD_REGISTRATIONS", "20 "}}, "VRD_REGISTRATIONS deve ser um número inteiro de 1 a 1000000, não \"20 \""},
      {{{"VRD_REGISTRATIONS", "1e3"}}, "VRD_REGISTRATIONS deve ser um número inteiro de 1 a 1000000, não \"1e3\""},
      {{{"VRD_LOGIN_FAILURES", "1000001"}},
       "VRD_LOGIN_FAILURES deve ser um número inteiro de 1 a 1000000, não \"1000001\""},
      {{{"VRD_LOGIN_ADDRESS_CHECKS", "quatro"}},
       "VRD_LOGIN_ADDRESS_CHECKS deve ser um número inteiro de 1 a 1000000, não \"quatro\""},
      {{{"VRD_REGISTRATION_WINDOW", "10m"}},
       "VRD_REGISTRATION_WINDOW deve ser um número inteiro de segundos de 1 a 2592000, não \"10m\""},
      {{{"VRD_LOGIN_FORGET", "99999999999999999999"}},
       "VRD_LOGIN_FORGET deve ser um número inteiro de segundos de 1 a 2592000, não \"99999999999999999999\""},
      {{{"VRD_LOGIN_ADDRESS_BLOCK", "2592001"}},
       "VRD_LOGIN_ADDRESS_BLOCK deve ser um número inteiro de segundos de 1 a 2592000, não \"2592001\""},
      {{{"VRD_LOGIN_WAIT", "1.5"}},
       "VRD_LOGIN_WAIT deve ser um número inteiro de segundos de 1 a 2592000, não \"1.5\""},
      {{{"VRD_LOGIN_WAIT", "1000"}}, "VRD_LOGIN_MAX_WAIT (900) deve ser pelo menos VRD_LOGIN_WAIT (1000)"},
      {{{"VRD_LOGIN_WAIT", "60"}, {"VRD_LOGIN_MAX_WAIT", "30"}},
       "VRD_LOGIN_MAX_WAIT (30) deve ser pelo menos VRD_LOGIN_WAIT (60)"},
  };
  for (const Case& c : cases) {
    ThrottleLimits limits;
    // 77 is neither the default nor a value from the cases, so both a partial write and a reset to
    // defaults before the error would show.
    limits.registrations = 77;
    Status st = read(c.env, limits);
    EXPECT_FALSE(st.ok()) << c.message;
    EXPECT_EQ(st.message(), c.message);
    EXPECT_EQ(limits.registrations, 77);  // left as it was
  }
}

TEST(LimitSettings, TheReadmeListsEveryLimitWithItsDefault) {
  std::ifstream in(std::string(VRD_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  // If the README can't be opened, the text stays empty and every row below is reported missing,
  // so the test can't pass by accident.
  text << in.rdbuf();
  const ThrottleLimits defaults;
  for (const LimitSetting& r : limitSettings()) {
    // Only the first two cells are matched, spacing and backticks included; the rest of the row is
    // free text. Durations appear in seconds, as get returns them.
    const std::string line = "| `" + std::string(r.variable) + "` | `" + std::to_string(r.get(defaults)) + "` |";
    EXPECT_NE(text.str().find(line), std::string::npos) << "README.md has no row starting " << line;
  }
}

}  // namespace
}  // namespace vrd::guard
