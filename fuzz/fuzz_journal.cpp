// The journal reader on damaged and cut-short journals. The input builds a few
// well-formed frames, then either damages bytes inside them (flips, zeros, copies) or
// appends the rest of the input, or the start of one more frame. Whatever it holds, the
// reader never crashes and never applies a frame that was not written: it gives back the
// frames before the first damaged one and calls the end torn only when no whole frame
// follows, or it reports damage at the offset of the first damaged frame.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/changes.hpp"
#include "store/journal.hpp"
#include "support.hpp"
#include "world/json_forms.hpp"

namespace {

using namespace vrd;
using namespace vrd::store;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t count = in.pick(6);
  std::string file = journalHeader(WorldStamp{});  // a journal started on no world file
  std::vector<std::string> payloads;
  std::vector<size_t> starts;
  for (size_t k = 0; k < count; ++k) {
    std::string name = "p" + std::to_string(in.pick(3));
    payloads.push_back(R"({"players":{")" + name + R"(":{"name":")" + name + R"(","coins":)" +
                       std::to_string(in.byte()) + R"(}},"audit":["line )" + std::to_string(k) + R"("]})");
    starts.push_back(file.size());
    file += encodeFrame(k + 1, FrameKind::Changes, payloads.back());
  }
  starts.push_back(file.size());
  const std::string written = file;
  const size_t valid = file.size();

  const unsigned mode = in.pick(3);
  if (mode == 0 && valid > kJournalHeader) {
    // Damage inside the frames: a few bytes flipped, zeroed or copied from elsewhere, and
    // perhaps the end cut off.
    for (size_t n = 1 + in.pick(3); n-- > 0;) {
      const size_t at = kJournalHeader + in.pick(valid - kJournalHeader);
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
    if (in.bit()) file.resize(kJournalHeader + in.pick(valid - kJournalHeader + 1));
  } else if (mode == 1) {
    const std::string next = encodeFrame(count + 1, FrameKind::Changes, R"({"audit":["cut"]})");
    file += next.substr(0, 1 + in.pick(next.size() - 1));
  } else {
    file += in.rest();
  }

  // The written frames still whole, and the first that is not.
  auto intact = [&](size_t k) {
    return starts[k + 1] <= file.size() &&
           file.compare(starts[k], starts[k + 1] - starts[k], written, starts[k], starts[k + 1] - starts[k]) == 0;
  };
  size_t firstBad = count;
  for (size_t k = 0; k < count && firstBad == count; ++k)
    if (!intact(k)) firstBad = k;

  JournalImage image;
  Status st = parseJournal(file, "world.journal", image);
  if (!st.ok()) {
    FUZZ_CHECK(mode != 1, "a cut-off frame was taken for damage", st.message());
    const size_t at = st.message().find("offset ");
    FUZZ_CHECK(at != std::string::npos, "damage without its offset", st.message());
    const uint64_t offset = std::stoull(st.message().substr(at + 7));
    FUZZ_CHECK(firstBad < count ? offset == starts[firstBad] : offset >= valid, "damage reported at the wrong place",
               st.message());
    return 0;
  }
  // Never a frame that was not written, never one after a damaged one.
  for (size_t k = 0; k < image.frames.size() && k < count; ++k)
    FUZZ_CHECK(k < firstBad && image.frames[k].payload == payloads[k], "a frame that was not written was read");
  if (firstBad < count) {
    // Cut off at a frame's very start, nothing of it is left to call torn.
    FUZZ_CHECK(image.frames.size() == firstBad && (image.torn || file.size() <= starts[firstBad]),
               "a damaged frame was not left out as the end");
    for (size_t k = firstBad + 1; k < count; ++k)
      FUZZ_CHECK(!intact(k), "a torn end was reported with a whole frame after it");
  } else {
    FUZZ_CHECK(image.frames.size() >= count, "good frames were lost");
    if (mode == 1) FUZZ_CHECK(image.frames.size() == count && image.torn, "a cut-off frame was applied");
  }
  DB db;
  db.Config = defaultConfig();
  for (const Frame& f : image.frames)
    if (f.kind == FrameKind::Changes) (void)applyChanges(f.payload, db);
  for (size_t k = 0; k < std::min(count, image.frames.size()); ++k)
    FUZZ_CHECK(db.Audit.size() > k && db.Audit[k] == "line " + std::to_string(k), "a good frame was not applied once");
  std::vector<Frame> frames;
  (void)framesFor(image, WorldStamp{}, "world.journal", frames);
  return 0;
}
