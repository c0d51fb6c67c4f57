// History's readers on damaged segments, raw and compressed. The input builds a few
// well-formed frames (as one raw segment, or compressed in blocks), then damages bytes
// (flips, zeros, bytes of its own), cuts the end or appends the rest of the input.
// Whatever it holds, the walk never crashes, never returns a frame that was not written,
// gives back every frame no damage touched (raw) and reports every stretch it skips.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/changes.hpp"
#include "store/history_file.hpp"
#include "support.hpp"
#include "world/json_forms.hpp"

namespace {

using namespace vrd;
using namespace vrd::store;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t count = 1 + in.pick(6);
  const bool compressed = in.bit();
  std::vector<std::string> payloads;
  std::vector<size_t> starts;
  std::string raw;
  for (size_t k = 0; k < count; ++k) {
    std::string name = "p" + std::to_string(in.pick(3));
    payloads.push_back(R"({"players":{")" + name + R"(":{"name":")" + name + R"(","coins":)" +
                       std::to_string(in.byte()) + R"(}},"audit":["line )" + std::to_string(k) + R"("]})");
    starts.push_back(raw.size());
    history::appendFrame(raw, static_cast<int64_t>(k), history::Kind::Changes, payloads.back());
  }
  starts.push_back(raw.size());
  std::string file;
  if (compressed) {
    // Two blocks: the first half of the frames and the rest.
    const size_t half = count / 2;
    if (half > 0) history::appendBlock(file, std::string_view(raw).substr(0, starts[half]), 0, 0);
    history::appendBlock(file, std::string_view(raw).substr(starts[half]), 0, 0);
  } else {
    file = raw;
  }
  const std::string written = file;
  const size_t valid = file.size();
  switch (in.pick(3)) {
    case 0:
      for (size_t n = 1 + in.pick(3); n-- > 0;) {
        const size_t at = in.pick(valid);
        switch (in.pick(3)) {
          case 0:
            file[at] = static_cast<char>(file[at] ^ (1 << in.pick(8)));
            break;
          case 1:
            std::fill(file.begin() + static_cast<long>(at),
                      file.begin() + static_cast<long>(std::min(valid, at + 1 + in.pick(600))), '\0');
            break;
          default:
            file[at] = static_cast<char>(in.byte());
            break;
        }
      }
      if (in.bit()) file.resize(in.pick(valid + 1));
      break;
    case 1:
      file.resize(in.pick(valid + 1));
      break;
    default:
      file += in.rest();
      break;
  }

  std::vector<std::string> read;
  size_t skipped = 0;
  auto each = [&](const history::Record& r) { read.emplace_back(r.payload); };
  auto bad = [&](const history::Skipped& s) {
    FUZZ_CHECK(s.from < s.to && s.to <= file.size(), "a skipped stretch outside the file");
    ++skipped;
  };
  if (compressed)
    history::walkBlocks(file, INT64_MIN, INT64_MAX, each, bad);
  else
    history::walkFrames(file, each, bad);
  // Never a frame that was not written, in the order written.
  size_t next = 0;
  for (const std::string& p : read) {
    while (next < count && payloads[next] != p) ++next;
    FUZZ_CHECK(next < count, "a frame that was not written was read", p);
    ++next;
  }
  if (!compressed) {
    for (size_t k = 0; k < count; ++k) {
      const bool intact = starts[k + 1] <= file.size() && file.compare(starts[k], starts[k + 1] - starts[k], written,
                                                                       starts[k], starts[k + 1] - starts[k]) == 0;
      if (intact)
        FUZZ_CHECK(std::find(read.begin(), read.end(), payloads[k]) != read.end(), "an untouched frame was lost");
    }
  }
  // Only a file cut at a boundary loses frames without a trace: nothing of them is left.
  const bool cutClean = file.size() <= written.size() && written.compare(0, file.size(), file) == 0;
  if (!cutClean && read.size() < count) FUZZ_CHECK(skipped > 0, "frames went missing with nothing reported");
  DB db;
  db.Config = defaultConfig();
  for (const std::string& p : read) (void)applyChanges(p, db);
  return 0;
}
