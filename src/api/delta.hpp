// The delta encoding of a stream (api/streams.hpp). A client that asks for it gets the
// snapshot whole once, wrapped as {"full": snapshot, "seq": n}, and then, for each later
// snapshot, what changed since the one before: {"delta": changes, "seq": n + 1}. Applied
// to the previous snapshot, the changes give the new one byte for byte: a delta is only a
// shorter way to write the same snapshot, computed from the two texts alone.
//
// changes holds one member per top-level key of the snapshot whose value changed:
// - "enemies", "others", "trades" (lists of objects keyed by "id", "name", "id"):
//   {"add": {id: entry}, "order": [id, …], "set": {id: {key: value}}}, each part only when
//   it has something: "add" holds entries new to the list or whose keys changed, whole;
//   "set" the changed values of entries that kept their keys, which stay in place;
//   "order" the list's ids in order whenever they changed (an id it no longer names is
//   gone);
// - "player", "teams" (objects): {"set": {key: value}} when the keys stayed the same;
// - either kind, when its value does not fit that shape: {"all": value};
// - every other key: its new value.
// Texts are compact, as the server writes them; a snapshot's final line feed is not part
// of what the functions here compare.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vrd::api {

// Writes the wrapped whole snapshot into out.
void writeFull(std::string& out, std::string_view snapshot, uint64_t seq);

enum class DeltaOutcome {
  Same,     // nothing changed: there is nothing to send
  Written,  // out holds the delta message
  Unfit,    // the two snapshots differ in shape: send the whole one
};

// The message that takes a client from base to next, into out (when Written).
DeltaOutcome writeDelta(std::string& out, std::string_view base, std::string_view next, uint64_t seq);

// The messages of one stream, keeping what it read of the last snapshot for the diff
// against the next one.
class DeltaWriter {
 public:
  DeltaWriter();
  ~DeltaWriter();
  DeltaWriter(const DeltaWriter&) = delete;
  DeltaWriter& operator=(const DeltaWriter&) = delete;

  // The message for snapshot, numbered seq, into out: its delta from the last one
  // (Written), nothing (Same), or the snapshot whole (Unfit: the first one, the first
  // after reset, or one of another shape). The snapshot becomes the base of the next.
  DeltaOutcome write(std::string snapshot, uint64_t seq, std::string& out);
  // The next message is whole.
  void reset();
  bool empty() const;
  // The last snapshot taken.
  std::string base() const;

  struct Parsed;

 private:
  std::unique_ptr<Parsed> base_;
};

// The snapshot that the changes (the value of "delta") make of base, without the final
// line feed; false when they do not fit base. The reconstruction a client makes, for
// tests and the fuzzer.
bool applyDelta(std::string_view base, std::string_view changes, std::string& out);

}  // namespace vrd::api
