#include "world/json_forms.hpp"

#include <algorithm>

#include "json/bind.hpp"
#include "world/common_rules.hpp"
#include "world/field_forms.hpp"

namespace vrd {

using json::intSink, json::floatSink, json::boolSink, json::stringSink;

// ---- writing ----

void write(json::Writer& w, const List<std::string>& l) { forms::writeValue(w, l); }
void write(json::Writer& w, const Soul& s) { forms::writeRecord(w, s); }
void write(json::Writer& w, const Player& p) { forms::writeRecord(w, p); }
void write(json::Writer& w, const Team& t) { forms::writeRecord(w, t); }
void write(json::Writer& w, const Trade& t) { forms::writeRecord(w, t); }
void write(json::Writer& w, const Config& c) { forms::writeRecord(w, c); }
void write(json::Writer& w, const DB& db) { forms::writeRecord(w, db); }
void write(json::Writer& w, const Handover& h) { forms::writeRecord(w, h); }

namespace {

constexpr int kIndent = 2;
constexpr int kPlayerDepth = 2;  // {"players": {"name": <here>

}  // namespace

void writePlayerEntry(std::string& out, const std::string& name, const Player& p) {
  json::appendString(out, name);
  out.append(": ");
  json::Writer w(out, kIndent, kPlayerDepth);
  w.continueAfterKey();
  write(w, p);
}

void writeWorldTail(std::string& out, const DB& db) {
  // Written afresh as an object, whose opening brace becomes the comma after the players.
  size_t start = out.size();
  json::Writer w(out, kIndent);
  forms::writeRecord(w, db, 1);  // every field after the players
  out[start] = ',';
}

std::string serializeWorld(const DB& db) {
  std::string out;
  out.reserve(4096 + db.Players.size() * 1600);
  json::Writer w(out, 2);
  write(w, db);
  return out;
}

// ---- reading ----

namespace {

using json::Record, json::ListOf, json::MapOf, json::OptionalOf;

template <class T>
const json::Sink& sinkFor();

template <class T>
inline constexpr bool isTracked = false;
template <class V>
inline constexpr bool isTracked<TrackedMap<V>> = true;
// The type a field is read as: a tracked map as the map it holds.
template <class T>
struct ReadAs {
  using type = T;
};
template <class V>
struct ReadAs<TrackedMap<V>> {
  using type = Map<V>;
};

template <class R, size_t I>
void* memberOf(R& r) {
  auto& m = r.*fieldAt<R, I>.member;
  // A tracked map is read as the map it holds, every record of it noted as changed.
  if constexpr (isTracked<std::remove_cvref_t<decltype(m)>>)
    return &m.whole();
  else
    return &m;
}

// The reader's table of a record: its saved fields, each with the sink of its type.
template <class R>
std::vector<json::Field<R>> readFields() {
  std::vector<json::Field<R>> out;
  forEachIndex<R>([&](auto i) {
    constexpr auto f = fieldAt<R, decltype(i)::value>;
    using T = typename ReadAs<typename decltype(f)::Type>::type;
    if constexpr (f.saved()) out.push_back({f.key, &sinkFor<T>(), &memberOf<R, decltype(i)::value>});
  });
  return out;
}

template <class T>
inline constexpr bool isList = false;
template <class T>
inline constexpr bool isList<List<T>> = true;
template <class T>
inline constexpr bool isMap = false;
template <class V>
inline constexpr bool isMap<Map<V>> = true;
template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

// One sink per field type, made on first use.
template <class T>
const json::Sink& sinkFor() {
  if constexpr (std::is_same_v<T, int64_t>) {
    return intSink();
  } else if constexpr (std::is_same_v<T, double>) {
    return floatSink();
  } else if constexpr (std::is_same_v<T, bool>) {
    return boolSink();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return stringSink();
  } else if constexpr (isList<T>) {
    static const ListOf<typename T::value_type> sink(sinkFor<typename T::value_type>());
    return sink;
  } else if constexpr (isMap<T>) {
    // A player, team or trade entry starts from zero; null names nothing. A number
    // entry written as null holds zero.
    using V = typename T::mapped_type;
    static const MapOf<V> sink(sinkFor<V>(), Recorded<V>);
    return sink;
  } else if constexpr (isOptional<T>) {
    static const OptionalOf<typename T::value_type> sink(sinkFor<typename T::value_type>());
    return sink;
  } else {
    static const Record<T> sink(Fields<T>::name.data(), readFields<T>());
    return sink;
  }
}

}  // namespace

std::string readChanges(std::string_view text, WorldChanges& out) {
  return json::readWhole(text, {&sinkFor<WorldChanges>(), &out});
}

std::string readHandover(std::string_view text, Handover& out) {
  return json::readWhole(text, {&sinkFor<Handover>(), &out});
}

std::string readWorld(std::string_view text, DB& db) { return json::readWhole(text, {&sinkFor<DB>(), &db}); }

std::string readRestore(std::string_view body, RestoreReq& out) {
  return json::readFirst(body, {&sinkFor<RestoreReq>(), &out});
}

std::string readRequest(std::string_view body, Req& req) { return json::readFirst(body, {&sinkFor<Req>(), &req}); }

}  // namespace vrd
