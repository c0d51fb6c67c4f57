// Work that runs on a thread of its own, round after round: a round that throws (short of
// memory, most likely) is logged and the thread goes on. An exception that left such a
// thread would end the process; a loop that ended would stop the creatures or the saves
// for good.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace vrd {

template <class Round>
void runRound(const std::function<void(std::string_view)>& log, std::string_view what, Round&& round) {
  try {
    round();
  } catch (const std::exception& e) {
    log(std::string(what) + ": " + e.what());
  } catch (...) {
    log(std::string(what) + ": unknown exception");
  }
}

}  // namespace vrd
