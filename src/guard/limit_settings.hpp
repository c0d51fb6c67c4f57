// The login limits as settings: one row per limit, with its variable, its unit and the
// range it may take. Start-up reads them from the environment; the table is also what
// the README's settings table lists.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "guard/throttle.hpp"

namespace vrd::guard {

enum class LimitUnit : uint8_t { Count, Seconds };

struct LimitSetting {
  std::string_view variable;  // VRD_...
  LimitUnit unit;
  int64_t max;  // the range is 1..max
  int64_t (*get)(const ThrottleLimits&);
  void (*set)(ThrottleLimits&, int64_t);
};

std::span<const LimitSetting> limitSettings();

// The limits the settings give, starting from the defaults; lookup returns a variable's
// value, empty when it is not set. A value that is not a whole number within its row's
// range, or a maximum wait below the first, is an error naming the variable.
Status readLimits(const std::function<std::string(std::string_view)>& lookup, ThrottleLimits& out);

}  // namespace vrd::guard
