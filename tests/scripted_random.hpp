// A Random whose loot draws are scripted and recorded, so a test can state both which
// draws a rule makes and what they return.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "world/random.hpp"

namespace vrd::test {

class ScriptedRandom final : public Random {
 public:
  ScriptedRandom(std::initializer_list<uint64_t> draws = {}) : draws_(draws) {}

  // Counting bytes: every id is different and predictable.
  void secure(std::span<uint8_t> out) override {
    for (uint8_t& b : out) b = next_++;
  }

  uint64_t loot(uint64_t n) override {
    asked.push_back(n);
    if (draws_.empty()) {
      ADD_FAILURE() << "unscripted loot draw of " << n;
      return 0;
    }
    uint64_t v = draws_.front();
    draws_.pop_front();
    EXPECT_LT(v, n) << "scripted draw out of range";
    return v % n;
  }

  bool exhausted() const { return draws_.empty(); }

  std::vector<uint64_t> asked;  // the n of every loot draw, in order

 private:
  std::deque<uint64_t> draws_;
  uint8_t next_ = 0;
};

}  // namespace vrd::test
