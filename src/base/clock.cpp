/*
 * Reads the system clock in milliseconds; adjusting that clock can move readings backwards.
 */
#include "base/clock.hpp"

#include <chrono>

namespace vrd {

Time now() {
  using namespace std::chrono;
  return Time{duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()};
}

}  // namespace vrd
