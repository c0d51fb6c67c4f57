// A Random whose draws the test scripts and records, so a test can state both which
// draws a rule makes and what they return.
//
// Secure bytes: the pushed ones first, then 0x01, 0x02, ... so that every later id
// differs and is known (the first unscripted uid is 0102...18). Loot draws: each one
// must be scripted; an unscripted draw fails the test.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <vector>

#include "base/random.hpp"

namespace vrd::test {

class ScriptedRandom final : public Random {
 public:
  ScriptedRandom() = default;
  // The loot draws, in order.
  explicit ScriptedRandom(std::initializer_list<uint64_t> draws) : draws_(draws) {}

  // Secure bytes to hand out before the counting ones.
  void push(std::initializer_list<uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }

  void secure(std::span<uint8_t> out) override {
    for (uint8_t& b : out) {
      if (bytes_.empty()) {
        b = ++counter_;
      } else {
        b = bytes_.front();
        bytes_.pop_front();
      }
      ++drawn_;
    }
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

  size_t drawn() const { return drawn_; }            // secure bytes handed out
  bool exhausted() const { return draws_.empty(); }  // every scripted loot draw was made

  std::vector<uint64_t> asked;  // the n of every loot draw, in order

 private:
  std::deque<uint8_t> bytes_;
  std::deque<uint64_t> draws_;
  uint8_t counter_ = 0;
  size_t drawn_ = 0;
};

}  // namespace vrd::test
