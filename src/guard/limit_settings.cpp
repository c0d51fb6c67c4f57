/*
 * Turns named text settings into a ThrottleLimits. Each table row ties a variable to one field
 * through a getter and a setter generated from a member pointer, so the rows share one parsing
 * path. readLimits collects the values in a local that starts from the defaults, and copies it to
 * out only once every check has passed; on an error out is untouched.
 */
#include "guard/limit_settings.hpp"

#include <array>
#include <charconv>

namespace vrd::guard {

namespace {

// Fits in an int, so the narrowing cast in count's setter loses nothing once readLimits has
// checked the range.
constexpr int64_t kMaxCount = 1'000'000;
constexpr int64_t kMaxSeconds = 30LL * 24 * 3600;  // a month: past it a wait is a ban

// A row whose setting is a count kept in field, or seconds kept in field as milliseconds.
template <auto Field>
constexpr LimitSetting count(std::string_view variable) {
  return {variable, LimitUnit::Count, kMaxCount, [](const ThrottleLimits& l) -> int64_t { return l.*Field; },
          [](ThrottleLimits& l, int64_t v) { l.*Field = static_cast<int>(v); }};
}
template <auto Field>
constexpr LimitSetting seconds(std::string_view variable) {
  return {variable, LimitUnit::Seconds, kMaxSeconds, [](const ThrottleLimits& l) -> int64_t { return l.*Field / 1000; },
          [](ThrottleLimits& l, int64_t v) { l.*Field = v * 1000; }};
}

constexpr auto kSettings = std::to_array<LimitSetting>({
    count<&ThrottleLimits::pairFailures>("VRD_LOGIN_FAILURES"),
    seconds<&ThrottleLimits::firstWaitMs>("VRD_LOGIN_WAIT"),
    seconds<&ThrottleLimits::maxWaitMs>("VRD_LOGIN_MAX_WAIT"),
    seconds<&ThrottleLimits::pairWindowMs>("VRD_LOGIN_FORGET"),
    count<&ThrottleLimits::addressFailures>("VRD_LOGIN_ADDRESS_FAILURES"),
    seconds<&ThrottleLimits::addressWindowMs>("VRD_LOGIN_ADDRESS_WINDOW"),
    seconds<&ThrottleLimits::addressBlockMs>("VRD_LOGIN_ADDRESS_BLOCK"),
    count<&ThrottleLimits::addressInFlight>("VRD_LOGIN_ADDRESS_CHECKS"),
    count<&ThrottleLimits::registrations>("VRD_REGISTRATIONS"),
    seconds<&ThrottleLimits::registrationWindowMs>("VRD_REGISTRATION_WINDOW"),
    count<&ThrottleLimits::registrationsPerDay>("VRD_REGISTRATIONS_PER_DAY"),
});

}  // namespace

// The span points at a table with static storage, so it stays valid for the whole run.
std::span<const LimitSetting> limitSettings() { return kSettings; }

Status readLimits(const std::function<std::string(std::string_view)>& lookup, ThrottleLimits& out) {
  ThrottleLimits limits;
  for (const LimitSetting& row : kSettings) {
    const std::string text = lookup(row.variable);
    if (text.empty()) continue;
    int64_t n = 0;
    // from_chars stops quietly at the first character that is no digit, so end is checked too:
    // "15s" yields 15 but is refused. A value too large for int64_t sets error.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size() || n < 1 || n > row.max)
      return Status::error(std::string(row.variable) + " deve ser um número inteiro " +
                           (row.unit == LimitUnit::Seconds ? "de segundos " : "") + "de 1 a " +
                           std::to_string(row.max) + ", não \"" + text + "\"");
    row.set(limits, n);
  }
  // Checked after the loop because either side may still be a default: a first wait of 1000
  // seconds set alone fails against the default maximum of 900.
  if (limits.maxWaitMs < limits.firstWaitMs)
    return Status::error("VRD_LOGIN_MAX_WAIT (" + std::to_string(limits.maxWaitMs / 1000) +
                         ") deve ser pelo menos VRD_LOGIN_WAIT (" + std::to_string(limits.firstWaitMs / 1000) + ")");
  out = limits;
  return {};
}

}  // namespace vrd::guard
