// The JSON writer of every reply and of the world file.
//
// Text is escaped for safe embedding in HTML ("<", ">", "&", U+2028 and U+2029 as \u
// escapes), invalid UTF-8 becomes U+FFFD, floats take the shortest form that reads back
// to the same double (fixed notation from 1e-6 up to below 1e21, exponent form outside),
// and the world file is indented by two spaces. Callers write record fields in
// declaration order and map entries in key order; the writer only places the commas,
// colons and line breaks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vrd::json {

class Writer {
 public:
  // indent 0 writes compact JSON; otherwise that many blanks per level. depth > 0 writes
  // a value that will be pasted at that depth of a larger document (see raw).
  explicit Writer(std::string& out, int indent = 0, int depth = 0) : out_(out), indent_(indent), depth_(depth) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view k);

  Writer& str(std::string_view s);
  Writer& i64(int64_t v);
  Writer& f64(double v);  // a non-finite value marks the writer failed
  Writer& boolean(bool b);
  Writer& null();
  // Pastes an already written JSON value (a cached fragment). In indented mode the
  // fragment must have been written at the current depth.
  Writer& raw(std::string_view json);
  // Writes as the value of the key just written, with no separator before it: for a
  // writer whose first value follows a key written elsewhere.
  void continueAfterKey() { afterKey_ = true; }

  // Key and value in one call.
  template <class V>
  Writer& field(std::string_view k, const V& v) {
    key(k);
    return value(v);
  }
  Writer& value(std::string_view s) { return str(s); }
  Writer& value(const std::string& s) { return str(s); }
  Writer& value(const char* s) { return str(s); }
  Writer& value(int64_t v) { return i64(v); }
  Writer& value(int v) { return i64(v); }
  Writer& value(double v) { return f64(v); }
  Writer& value(bool v) { return boolean(v); }

  // False once a value could not be written (a NaN or an infinity).
  bool ok() const { return ok_; }
  int depth() const { return depth_; }

 private:
  void beforeValue();
  void newline();

  std::string& out_;
  int indent_;
  int depth_ = 0;
  bool first_ = true;      // no element yet at the current level
  bool afterKey_ = false;  // a key was just written
  bool ok_ = true;
};

// Appends s as a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view s);
// Appends the JSON form of a double; false for NaN and infinities.
bool appendDouble(std::string& out, double v);
void appendInt(std::string& out, int64_t v);

}  // namespace vrd::json
