// The JSON reader of requests and of the world file.
//
// Values are read straight into C++ records through sinks, in document order, with no
// intermediate tree: a key matches its field exactly or, failing that, ignoring ASCII
// letter case (plus the two Unicode letters that fold onto ASCII: KELVIN SIGN onto k and
// LONG S onto s); unknown keys are skipped whatever their value; a repeated key is read
// again over the earlier value. null leaves scalars and records as they are and empties
// lists and maps. Integer fields take integer literals within int64 only; float fields
// take any number within double range; any other mismatch is an error. Invalid UTF-8
// inside strings becomes U+FFFD, byte by byte. Nesting is bounded by 10000 levels, and
// the parser keeps its own stack, so deep input cannot exhaust ours.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vrd::json {

class Sink;

// Where one value goes: how to store it, and the location. parent is the enclosing
// container for the few sinks that need it (a map entry that null removes).
struct Slot {
  const Sink* sink = nullptr;  // null: skip the value
  void* at = nullptr;
  void* parent = nullptr;
};

// The body of an object or array being read.
class Container {
 public:
  virtual ~Container() = default;
  // Object: where the value of key k goes (a slot with no sink skips it). hint is
  // scratch space kept per open object, for the container's own use.
  virtual Slot key(void* obj, std::string& k, uint32_t& hint) const;
  // Array: where the next element goes.
  virtual Slot element(void* obj) const;
};

// How one JSON value is stored into one C++ location. Each call returns false when
// the value does not fit the location, which ends the read with an error.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual const char* typeName() const = 0;
  virtual bool onNull(const Slot&) const { return true; }  // leave unchanged
  virtual bool onBool(const Slot&, bool) const { return false; }
  // An integer literal within int64; raw is its text.
  virtual bool onInt(const Slot&, int64_t, std::string_view) const { return false; }
  // Any other number literal: a fraction, an exponent, or an integer outside int64.
  virtual bool onNumber(const Slot&, std::string_view) const { return false; }
  virtual bool onString(const Slot&, std::string&&) const { return false; }
  // Begins an object or array; returns its container, or null when it does not fit.
  // inner receives the object that the container fills.
  virtual const Container* onObject(const Slot&, void*&) const { return nullptr; }
  virtual const Container* onArray(const Slot&, void*&) const { return nullptr; }
};

// Reads the first JSON value of text into target; what follows it is not looked at.
// Returns the error text, empty on success.
std::string readFirst(std::string_view text, Slot target);

// Reads text that must hold exactly one JSON value, followed only by white space.
std::string readWhole(std::string_view text, Slot target);

// The key comparison of the reader: exact, or equal ignoring case as described above.
// field must be lowercase ASCII.
bool keyFoldEquals(std::string_view key, std::string_view field);

// ---- Sinks for the common field types ----

const Sink& intSink();     // int64_t
const Sink& floatSink();   // double
const Sink& boolSink();    // bool
const Sink& stringSink();  // std::string

}  // namespace vrd::json
