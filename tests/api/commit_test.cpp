#include <thread>

#include "fixture.hpp"
#include "world/json_forms.hpp"

namespace vrd::test {
namespace {

class Commit : public ApiTest {
 protected:
  // Each of n players draws k souls at once, from its own thread. Whenever a draw is
  // answered, its thread finds it in the reply and already in the file, whatever the
  // other threads' saves are doing.
  std::vector<int> drawConcurrently(int n, int k) {
    for (int i = 0; i < n; ++i) addPlayer("p" + std::to_string(i)).Coins = 500 * k;
    std::vector<int> ok(n, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
      threads.emplace_back([&, i] {
        const std::string name = "p" + std::to_string(i);
        for (int j = 0; j < k; ++j) {
          api::Response rs = api::action(s(), post(R"({"action":"cube"})", "tok-" + name));
          if (rs.status != 200) continue;
          const size_t souls = 2 + ok[i]++;  // the first soul and every draw so far
          EXPECT_EQ(body(rs).at("player").at("souls").as_array().size(), souls) << name;
          DB onDisk;
          ASSERT_EQ(readWorld(worldFile(), onDisk), "") << name;
          const Player* saved = find(onDisk.Players, name);
          ASSERT_TRUE(saved) << name;
          EXPECT_EQ(saved->Souls.size(), souls) << name << " draw " << j;
        }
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
