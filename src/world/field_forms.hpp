// The JSON forms of records, written from their field lists (fields.hpp).
//
// The file form: a record's saved fields in declaration order, lists as arrays (null
// when never assigned), maps as objects in key order. The shown form, which clients
// receive: what the file form reads as when taken for a generic object, that is its
// shown fields with keys in ascending byte order and every integer as a double.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/writer.hpp"
#include "world/records.hpp"

namespace vrd::forms {

template <class T>
bool isEmpty(const T& v) {
  if constexpr (requires { v.empty(); })
    return v.empty();
  else
    return false;
}

// A List: null while never assigned, else an array of each(element).
template <class L, class F>
void writeList(json::Writer& w, const L& l, F&& each) {
  if (l.isNull()) {
    w.null();
    return;
  }
  w.beginArray();
  for (const auto& e : l) each(e);
  w.endArray();
}

// ---- the file form ----

template <class T>
void writeValue(json::Writer& w, const T& v);

// The file form from field index from on; with secrets false, without the secret fields
// (the form history keeps).
template <Recorded R>
void writeRecord(json::Writer& w, const R& r, size_t from = 0, bool secrets = true) {
  w.beginObject();
  forEachIndex<R>([&](auto i) {
    constexpr auto f = fieldAt<R, decltype(i)::value>;
    if constexpr (f.saved()) {
      const auto& v = r.*f.member;
      if (i < from || ((f.use & kOmitEmpty) && isEmpty(v)) || (!secrets && (f.use & kSecret))) return;
      w.key(f.key);
      writeValue(w, v);
    }
  });
  w.endObject();
}

template <class T>
void writeValue(json::Writer& w, const T& v) {
  if constexpr (Recorded<T>) {
    writeRecord(w, v);
  } else if constexpr (requires { v.isNull(); }) {
    writeList(w, v, [&](const auto& e) { writeValue(w, e); });
  } else if constexpr (requires { v.begin()->second; }) {  // a Map
    w.beginObject();
    for (const auto& [k, e] : v) w.key(k), writeValue(w, e);
    w.endObject();
  } else if constexpr (requires { v.has_value(); }) {  // an optional: its value, or null
    if (v)
      writeValue(w, *v);
    else
      w.null();
  } else {
    w.value(v);
  }
}

// ---- the shown form ----

template <class R>
using ShownWriter = void (*)(json::Writer&, const R&);

// One key of a shown record: writes its key and value, or nothing.
template <class R>
struct ShownEntry {
  std::string_view key;
  ShownWriter<R> write;
};

template <class T>
void writeShown(json::Writer& w, const T& v);

template <class R, size_t I>
void writeShownField(json::Writer& w, const R& r) {
  w.key(fieldAt<R, I>.key);
  writeShown(w, r.*fieldAt<R, I>.member);
}

// The entries of R's shown fields, plus extra ones, in ascending byte order of their keys.
template <Recorded R, size_t N = 0>
constexpr auto shownEntries(std::array<ShownEntry<R>, N> extra = {}) {
  constexpr size_t shown = [] {
    size_t n = 0;
    forEachField<R>([&](const auto& f) { n += f.shown(); });
    return n;
  }();
  std::array<ShownEntry<R>, shown + N> out{};
  size_t n = 0;
  forEachIndex<R>([&](auto i) {
    constexpr size_t I = decltype(i)::value;
    if constexpr (fieldAt<R, I>.shown()) out[n++] = {fieldAt<R, I>.key, &writeShownField<R, I>};
  });
  for (const auto& e : extra) out[n++] = e;
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return out;
}

template <Recorded R>
inline constexpr auto kShownEntries = shownEntries<R>();

template <class T>
void writeShown(json::Writer& w, const T& v) {
  if constexpr (Recorded<T>) {
    w.beginObject();
    for (const auto& e : kShownEntries<T>) e.write(w, v);
    w.endObject();
  } else if constexpr (requires { v.isNull(); }) {
    writeList(w, v, [&](const auto& e) { writeShown(w, e); });
  } else if constexpr (std::is_same_v<T, int64_t>) {
    w.f64(static_cast<double>(v));
  } else {
    w.value(v);
  }
}

// ---- comparison ----

// Whether a and b have the same file form. Floats compare bit for bit: -0 and 0 are
// written differently.
template <class T>
bool sameSaved(const T& a, const T& b) {
  if constexpr (Recorded<T>) {
    bool same = true;
    forEachIndex<T>([&](auto i) {
      constexpr auto f = fieldAt<T, decltype(i)::value>;
      if constexpr (f.saved()) same = same && sameSaved(a.*f.member, b.*f.member);
    });
    return same;
  } else if constexpr (requires { a.isNull(); }) {
    return a.isNull() == b.isNull() && std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                                  [](const auto& x, const auto& y) { return sameSaved(x, y); });
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
  } else {
    return a == b;
  }
}

}  // namespace vrd::forms
