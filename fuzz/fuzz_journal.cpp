// The journal reader on arbitrary bytes. The input is split in two: a few well-formed
// frames built from its first bytes, then the rest as it is, appended. Whatever the rest
// holds, the reader never crashes, never reports damage inside the well-formed frames,
// and when it accepts the file it gives back those frames first, applied once each. A
// rest that is a cut-off frame is dropped as a torn end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support.hpp"
#include "world/changes.hpp"
#include "world/crc32c.hpp"
#include "world/journal.hpp"
#include "world/json_forms.hpp"

namespace {

using namespace vrd;

std::string header() {
  // A journal started on no world file, as the reader expects it.
  std::string h = "VRDJNL1\n";
  for (int i = 0; i < 8; ++i) h.push_back('\xff');
  h.append(4, '\0');
  uint32_t crc = crc32c(0, h);
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>(crc >> (8 * i)));
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t count = in.pick(5);
  std::string file = header();
  std::vector<std::string> payloads;
  for (size_t k = 0; k < count; ++k) {
    std::string name = "p" + std::to_string(in.pick(3));
    payloads.push_back(R"({"players":{")" + name + R"(":{"name":")" + name + R"(","coins":)" +
                       std::to_string(in.byte()) + R"(}},"audit":["line )" + std::to_string(k) + R"("]})");
    file += encodeFrame(k + 1, FrameKind::Changes, payloads.back());
  }
  const size_t valid = file.size();
  const size_t used = std::min(size, count == 0 ? size_t{1} : 1 + 2 * count);
  const std::string rest(reinterpret_cast<const char*>(data) + used, size - used);
  // Half the time the rest is the start of one more well-formed frame.
  const bool cut = !rest.empty() && (rest[0] & 1);
  const std::string next = encodeFrame(count + 1, FrameKind::Changes, R"({"audit":["cut"]})");
  file += cut ? next.substr(0, rest.size() % next.size()) : rest;

  JournalImage image;
  Status st = parseJournal(file, "world.journal", image);
  if (!st.ok()) {
    FUZZ_CHECK(!cut, "a cut-off frame was taken for damage", st.message());
    const size_t at = st.message().find("offset ");
    FUZZ_CHECK(at != std::string::npos, "damage without its offset", st.message());
    FUZZ_CHECK(std::stoull(st.message().substr(at + 7)) >= valid, "damage reported inside good frames", st.message());
    return 0;
  }
  FUZZ_CHECK(image.frames.size() >= count, "good frames were lost");
  if (cut) FUZZ_CHECK(image.frames.size() == count, "a cut-off frame was applied");
  DB db;
  db.Config = defaultConfig();
  for (size_t k = 0; k < image.frames.size(); ++k) {
    const Frame& f = image.frames[k];
    if (k < count) FUZZ_CHECK(f.payload == payloads[k], "a good frame read back changed");
    if (f.kind == FrameKind::Changes) (void)applyChanges(f.payload, db);
  }
  for (size_t k = 0; k < count; ++k)
    FUZZ_CHECK(db.Audit.size() > k && db.Audit[k] == "line " + std::to_string(k), "a good frame was not applied once");
  std::vector<Frame> frames;
  (void)framesFor(image, WorldStamp{}, "world.journal", frames);
  return 0;
}
