// History's files against damage: bytes flipped, cut off or zeroed in an open segment or
// in a compressed one are reported with the file and offset and skipped; every entry the
// damage did not touch is read back exactly, and nothing damaged is ever returned.
#include "store/history.hpp"

#include <gtest/gtest.h>

#include <map>

#include "fault_fs.hpp"
#include "store/history_file.hpp"

namespace vrd::test {
namespace {

constexpr int64_t kStart = 1'700'000'000'000;
const std::string kDir = "/h";

struct Written {
  FaultFiles::Image image;
  std::vector<std::pair<int64_t, std::string>> entries;  // as scanned before any damage
};

// Ten saves of one player each, flushed; with small segments, each its own closed one.
Written writeHistory(uint64_t segmentBytes) {
  FaultFiles files;
  store::History h(files, {kDir, 7, segmentBytes}, {});
  DB db;
  EXPECT_TRUE(h.open(db, kStart).ok());
  for (int i = 0; i < 10; ++i) {
    Player& p = db.Players["p" + std::to_string(i)];
    p.Name = "p" + std::to_string(i);
    p.Coins = i;
    h.stage(db, kStart + i * 1000);
    h.written(true);
    (void)db.Players.takeChanges();
    h.flush(kStart + i * 1000);
  }
  Written out;
  h.scan(0, INT64_MAX, "", [&](int64_t at, std::string_view p) { out.entries.emplace_back(at, p); });
  out.image = files.files();
  return out;
}

TEST(HistoryFiles, DamageIsReportedWithItsOffsetAndSkipped) {
  struct Case {
    const char* name;
    uint64_t segmentBytes;  // 1: every entry closes its segment
    std::function<void(std::string&)> damage;
    std::vector<int> lost;  // the entries the damage may take
    bool torn;              // reported as a cut-short tail, not as damage
  };
  // One raw segment of ten frames of the same size: frame k starts at k * frame.
  const Written open = writeHistory(1 << 20);
  ASSERT_EQ(open.entries.size(), 10u);
  const size_t frame = store::history::kFrameHeader + open.entries[0].second.size();
  const std::vector<Case> cases = {
      {"a flipped payload byte", 1 << 20, [&](std::string& b) { b[3 * frame + 40] ^= 0x20; }, {3}, false},
      {"a flipped length", 1 << 20, [&](std::string& b) { b[5 * frame + 5] ^= 0x01; }, {5}, false},
      {"zeros over two frames",
       1 << 20,
       [&](std::string& b) { std::fill(b.begin() + 2 * frame + 10, b.begin() + 4 * frame - 3, '\0'); },
       {2, 3},
       false},
      {"a cut in the last frame", 1 << 20, [&](std::string& b) { b.resize(b.size() - 7); }, {9}, true},
      {"zeros at the end", 1 << 20, [&](std::string& b) { std::fill(b.end() - 20, b.end(), '\0'); }, {9}, true},
      {"a flipped compressed byte", 1, [](std::string& b) { b[b.size() / 2] ^= 0x55; }, {}, false},
      {"a cut compressed segment", 1, [](std::string& b) { b.resize(b.size() / 2); }, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Written w = c.segmentBytes == 1 ? writeHistory(1) : open;
    ASSERT_EQ(w.entries, open.entries);
    FaultFiles::Image img = w.image;
    // The file hit: the open segment, or the fourth closed one.
    auto hit = img.begin();
    if (c.segmentBytes == 1) std::advance(hit, 3);
    c.damage(hit->second);
    const std::string path = hit->first;
    FaultFiles files(img);
    std::vector<std::string> log;
    store::History h(files, {kDir, 7}, [&](std::string_view l) { log.emplace_back(l); });
    ASSERT_TRUE(h.open(DB{}, kStart).ok());
    std::vector<std::pair<int64_t, std::string>> read;
    h.scan(0, INT64_MAX, "", [&](int64_t at, std::string_view p) { read.emplace_back(at, p); });
    // Exactly the untouched entries, in order.
    std::vector<std::pair<int64_t, std::string>> want;
    std::vector<int> lost = c.lost;
    if (c.segmentBytes == 1) lost = {3};
    for (int i = 0; i < 10; ++i)
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) want.push_back(open.entries[static_cast<size_t>(i)]);
    EXPECT_EQ(read, want);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find(path), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(c.torn ? "incompleto" : "dano do byte"), std::string::npos) << log[0];
  }
}

TEST(HistoryFiles, OldSegmentsGoAfterTheKeptDays) {
  FaultFiles files;
  DB db;
  {
    store::History h(files, {kDir, 2, 1}, {});
    ASSERT_TRUE(h.open(db, kStart).ok());
    for (int day = 0; day < 5; ++day) {
      db.Players["ana"].Coins = day;
      h.stage(db, kStart + day * 86'400'000);
      h.written(true);
      (void)db.Players.takeChanges();
      h.flush(kStart + day * 86'400'000);
    }
    std::vector<int64_t> coins;
    h.scan(0, INT64_MAX, "", [&](int64_t at, std::string_view) { coins.push_back((at - kStart) / 86'400'000); });
    // Day 4's flush keeps two days: what was saved from day 2 on.
    EXPECT_EQ(coins, (std::vector<int64_t>{2, 3, 4}));
  }
}

}  // namespace
}  // namespace vrd::test
