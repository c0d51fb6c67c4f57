#include "world/config_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "world/json_forms.hpp"

namespace {

using namespace vrd;

std::string written(const Config& c) {
  std::string out;
  json::Writer w(out);
  write(w, c);
  return out;
}

// The kept text follows every change of the configuration, however small, and is the
// text written afresh; a list emptied differs from one never assigned.
TEST(ConfigText, FollowsEveryChange) {
  ConfigText text;
  Config c = defaultConfig();
  std::vector<std::function<void(Config&)>> changes = {
      [](Config& c) { c.News = "Nova arena"; },
      [](Config& c) { c.MinProtocol += 1; },
      [](Config& c) { c.Powers["espada"] = 7; },
      [](Config& c) { c.FusionCosts.setNull(); },
      [](Config& c) {
        c.FusionCosts.clear();
        c.FusionCosts.markAssigned();
      },
      [](Config& c) { c.FusionCosts.push_back(3); },
  };
  EXPECT_EQ(text.of(c), written(c));
  for (const auto& change : changes) {
    change(c);
    EXPECT_EQ(text.of(c), written(c));
    EXPECT_EQ(text.of(c), written(c));  // and again, unchanged
  }
}

}  // namespace
