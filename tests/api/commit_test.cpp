#include <thread>

#include "fixture.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

class Commit : public ApiTest {
 protected:
  // Each of n players draws k souls at once, from its own thread.
  std::vector<int> drawConcurrently(int n, int k) {
    for (int i = 0; i < n; ++i) addPlayer("p" + std::to_string(i)).Coins = 500 * k;
    std::vector<int> ok(n, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        for (int j = 0; j < k; ++j)
          if (api::action(s(), post(R"({"action":"cube"})", "tok-p" + std::to_string(i))).status == 200) ++ok[i];
      });
    for (auto& t : threads) t.join();
    return ok;
  }
};

TEST_F(Commit, EveryAnsweredChangeIsInTheFile) {
  std::vector<int> ok = drawConcurrently(8, 6);
  DB onDisk;
  ASSERT_EQ(readWorld(worldFile(), onDisk), "");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(ok[i], 6);
    EXPECT_EQ(onDisk.Players.at("p" + std::to_string(i)).Souls.size(), 7u);
  }
}

TEST_F(Commit, AFailedSaveFailsEveryChangeItHeld) {
  s().path = (dir / "missing" / "world.json").string();
  std::vector<int> ok = drawConcurrently(4, 3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ok[i], 0);
    EXPECT_EQ(s().db.Players.at("p" + std::to_string(i)).Souls.size(), 4u);  // kept in memory
  }
  s().path = (dir / "world.json").string();
  EXPECT_TRUE(api::saveWorld(s()).ok());
  DB onDisk;
  ASSERT_EQ(readWorld(worldFile(), onDisk), "");
  EXPECT_EQ(onDisk.Players.at("p0").Souls.size(), 4u);
}

}  // namespace
}  // namespace vrd::test
