/*
 * Runs Boost.JSON's event parser over a text and hands each value to a sink as soon as it is
 * complete. read first rewrites lone surrogate escapes, then the parser calls Handler, whose next
 * picks the slot of each value: the top one, the one its key chose, or the array's next element. A
 * container with nowhere to go still gets a frame, so its contents are parsed and dropped. Values
 * stored before an error stay stored.
 */
#include "json/reader.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "json/utf8.hpp"

namespace vrd::json {

Slot Container::key(void*, std::string&, uint32_t&) const { return {}; }
Slot Container::element(void*) const { return {}; }

// Two indices are needed because a folded letter is longer in the key than in the field: LONG S
// followed by "tate" is six bytes and matches the five of "state", i going on by two where j goes
// on by one.
bool keyFoldEquals(std::string_view key, std::string_view field) {
  size_t i = 0;
  size_t j = 0;
  while (i < key.size() && j < field.size()) {
    unsigned char c = key[i];
    char f = field[j];
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (c != static_cast<unsigned char>(f)) return false;
      ++i;
    } else if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
    ++j;
  }
  return i == key.size() && j == field.size();
}

namespace {

namespace bj = boost::json;

// Receives the parser's events and stores each value where its slot says.
class Handler {
 public:
  static constexpr size_t max_object_size = size_t(-1);
  static constexpr size_t max_array_size = size_t(-1);
  static constexpr size_t max_key_size = size_t(-1);
  static constexpr size_t max_string_size = size_t(-1);

  explicit Handler(Slot top) : top_(top) {}

  std::string error;  // set when a value did not fit its place

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_object_begin(bj::error_code& ec) { return begin(false, ec); }
  bool on_array_begin(bj::error_code& ec) { return begin(true, ec); }
  bool on_object_end(size_t, bj::error_code&) { return end(); }
  bool on_array_end(size_t, bj::error_code&) { return end(); }

  bool on_key_part(bj::string_view s, size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, size_t, bj::error_code&) {
    key_.append(s.data(), s.size());
    Frame& f = stack_.back();
    if (f.c) {
      utf8::sanitize(key_);
      pending_ = f.c->key(f.obj, key_, f.hint);
    }
    key_.clear();
    return true;
  }

  bool on_string_part(bj::string_view s, size_t, bj::error_code&) {
    str_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, size_t, bj::error_code& ec) {
    str_.append(s.data(), s.size());
    Slot at = next();
    bool ok = true;
    if (at.sink) {
      // Repaired only now, because a multi-byte character may be split between two pieces.
      utf8::sanitize(str_);
      ok = at.sink->onString(at, std::move(str_));
    }
    str_.clear();
    return ok || mismatch("string", at, ec);
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    num_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t v, bj::string_view s, bj::error_code& ec) {
    Slot at = next();
    bool ok = !at.sink || at.sink->onInt(at, v, raw(s));
    // Cleared after the sink call, since the view from raw may point into num_, and also for a
    // skipped number, whose pieces would otherwise begin the next one.
    num_.clear();
    return ok || mismatch("number", at, ec);
  }
  // Both drop the parser's own value and pass on the text. 9223372036854775808, one past int64,
  // comes here, and IntSink refuses it by having no onNumber.
  bool on_uint64(uint64_t, bj::string_view s, bj::error_code& ec) { return number(s, ec); }
  bool on_double(double, bj::string_view s, bj::error_code& ec) { return number(s, ec); }

  bool on_bool(bool b, bj::error_code& ec) {
    Slot at = next();
    return !at.sink || at.sink->onBool(at, b) || mismatch("bool", at, ec);
  }
  bool on_null(bj::error_code& ec) {
    Slot at = next();
    return !at.sink || at.sink->onNull(at) || mismatch("null", at, ec);
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    const Container* c;  // null while skipping
    void* obj;
    uint32_t hint;
    bool array;
  };

  // The slot of the value that starts now.
  Slot next() {
    if (stack_.empty()) return top_;
    Frame& f = stack_.back();
    // Each key's slot serves one value. The exchange leaves pending_ empty, which is what the keys
    // of a skipped object rely on.
    if (!f.array) return std::exchange(pending_, Slot{});
    return f.c ? f.c->element(f.obj) : Slot{};
  }

  bool begin(bool array, bj::error_code& ec) {
    Slot at = next();
    void* inner = nullptr;
    const Container* c = nullptr;
    if (at.sink) {
      c = array ? at.sink->onArray(at, inner) : at.sink->onObject(at, inner);
      if (!c) return mismatch(array ? "array" : "object", at, ec);
    }
    stack_.push_back({c, inner, 0, array});
    return true;
  }
  bool end() {
    stack_.pop_back();
    return true;
  }

  // Gives the whole text of a number, without a copy when it came in one piece. The view holds
  // only until num_ changes.
  std::string_view raw(bj::string_view last) {
    if (num_.empty()) return {last.data(), last.size()};
    num_.append(last.data(), last.size());
    return num_;
  }
  bool number(bj::string_view s, bj::error_code& ec) {
    Slot at = next();
    bool ok = !at.sink || at.sink->onNumber(at, raw(s));
    num_.clear();
    return ok || mismatch("number", at, ec);
  }

  // Callers come here only after a sink refused, so at.sink is not null.
  bool mismatch(const char* what, const Slot& at, bj::error_code& ec) {
    if (error.empty())
      error = std::string("cannot read a JSON ") + what + " into a value of type " + at.sink->typeName();
    ec = bj::error::syntax;  // any code: the read stops here
    return false;
  }

  Slot top_;
  Slot pending_;
  std::vector<Frame> stack_;
  std::string key_;
  std::string str_;
  std::string num_;
};

// Invalid bytes must get through the parser, because on_key and on_string repair them only
// afterwards.
bj::parse_options options() {
  bj::parse_options o;
  o.max_depth = 10000;
  o.allow_invalid_utf8 = true;
  return o;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives -1 when the digits are cut short or not hex. That lies outside both surrogate ranges, so a
// broken escape stays as it is for the parser to judge. "00e9" gives 14 * 16 + 9 = 233.
int hexValue(std::string_view t, size_t at) {
  if (at + 4 > t.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = t[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The parser refuses \u escapes of unpaired surrogates; they stand for U+FFFD instead,
// like any other invalid character. Returns the text with each such escape replaced,
// or nothing when there is none (the common case, found with one scan for backslashes).
std::optional<std::string> pairSurrogates(std::string_view t) {
  std::optional<std::string> out;
  size_t copied = 0;
  for (size_t i = t.find('\\'); i != std::string_view::npos; i = t.find('\\', i)) {
    if (i + 1 >= t.size()) break;
    if (t[i + 1] != 'u') {
      // Skipping both characters keeps the second of two backslashes from being read as the start
      // of a new escape.
      i += 2;  // a short escape, \\ included
      continue;
    }
    int v = hexValue(t, i + 2);
    bool lone = false;
    if (v >= 0xD800 && v <= 0xDBFF) {
      int w = (i + 7 < t.size() && t[i + 6] == '\\' && t[i + 7] == 'u') ? hexValue(t, i + 8) : -1;
      if (w >= 0xDC00 && w <= 0xDFFF) {
        i += 12;  // a proper pair
        continue;
      }
      lone = true;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      lone = true;
    }
    if (lone) {
      if (!out) out.emplace();
      out->append(t.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    i += 2;
  }
  if (out) out->append(t.substr(copied));
  return out;
}

std::string read(std::string_view text, Slot target, bool whole) {
  if (text.empty()) return "unexpected end of JSON input";
  std::optional<std::string> paired = pairSurrogates(text);
  // text now views paired, which must live until the parse is over.
  if (paired) text = *paired;
  bj::basic_parser<Handler> p(options(), target);
  bj::error_code ec;
  size_t n = p.write_some(false, text.data(), text.size(), ec);
  // Checked before ec, which mismatch sets to an arbitrary code.
  if (!p.handler().error.empty()) return p.handler().error;
  if (ec) {
    if (ec == bj::error::incomplete) return "unexpected end of JSON input";
    return "invalid JSON: " + ec.message();
  }
  if (!p.done()) return "unexpected end of JSON input";
  // Only readWhole looks at the rest: it refuses {} x, while readFirst accepts it and leaves the
  // x.
  if (whole)
    for (size_t i = n; i < text.size(); ++i)
      if (!isSpace(text[i])) return "invalid JSON: data after the top-level value";
  return {};
}

// ---- field sinks ----

class IntSink final : public Sink {
 public:
  const char* typeName() const override { return "int64"; }
  bool onInt(const Slot& s, int64_t v, std::string_view) const override {
    *static_cast<int64_t*>(s.at) = v;
    return true;
  }
};

// Takes both kinds of number. An integer literal -0 arrives as the int64 0, so its sign can be
// seen only in raw.
class FloatSink final : public Sink {
 public:
  const char* typeName() const override { return "float64"; }
  bool onInt(const Slot& s, int64_t v, std::string_view raw) const override {
    *static_cast<double*>(s.at) = (v == 0 && raw[0] == '-') ? -0.0 : static_cast<double>(v);
    return true;
  }
  bool onNumber(const Slot& s, std::string_view raw) const override {
    double d = 0;
    auto r = std::from_chars(raw.data(), raw.data() + raw.size(), d);
    // from_chars gives the same code for too large and too small and leaves d alone; strtod tells
    // them apart: 1e-400 reads as 0, while 1e400 becomes infinite and is refused.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as the nearest value (zero or subnormal); overflow is an error.
      std::string z(raw);
      d = std::strtod(z.c_str(), nullptr);
      if (std::isinf(d)) return false;
    } else if (r.ec != std::errc()) {
      return false;
    }
    *static_cast<double*>(s.at) = d;
    return true;
  }
};

class BoolSink final : public Sink {
 public:
  const char* typeName() const override { return "bool"; }
  bool onBool(const Slot& s, bool b) const override {
    *static_cast<bool*>(s.at) = b;
    return true;
  }
};

class StringSink final : public Sink {
 public:
  const char* typeName() const override { return "string"; }
  bool onString(const Slot& s, std::string&& v) const override {
    *static_cast<std::string*>(s.at) = std::move(v);
    return true;
  }
};

}  // namespace

std::string readFirst(std::string_view text, Slot target) { return read(text, target, false); }
std::string readWhole(std::string_view text, Slot target) { return read(text, target, true); }

// The sinks hold no state, so one object of each serves every slot; it is made on first use.
const Sink& intSink() {
  static const IntSink s;
  return s;
}
const Sink& floatSink() {
  static const FloatSink s;
  return s;
}
const Sink& boolSink() {
  static const BoolSink s;
  return s;
}
const Sink& stringSink() {
  static const StringSink s;
  return s;
}

}  // namespace vrd::json
