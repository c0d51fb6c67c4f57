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

namespace {

constexpr int kIndent = 2;
constexpr int kPlayerDepth = 2;  // {"players": {"name": <here>

}  // namespace

void SaveCache::refresh(Entry& e, const std::string& name, const Player& p, bool fresh) {
  if (!fresh && forms::sameSaved(e.snapshot, p)) return;
  e.snapshot = p;
  e.snapshot.Trial.reset();
  e.text.clear();
  json::appendString(e.text, name);
  e.text.append(": ");
  json::Writer w(e.text, kIndent, kPlayerDepth);
  w.continueAfterKey();
  write(w, p);
}

const std::vector<std::string_view>& SaveCache::pieces(const DB& db) {
  walk(db);
  touched_.clear();
  return assemble(db);
}

void SaveCache::walk(const DB& db) {
  // Both maps are sorted by name: walk them side by side, dropping players that are gone.
  auto c = players_.begin();
  for (const auto& [name, p] : db.Players) {
    while (c != players_.end() && c->first < name) c = players_.erase(c);
    bool fresh = c == players_.end() || c->first != name;
    if (fresh) c = players_.emplace_hint(c, name, Entry{});
    refresh(c->second, name, p, fresh);
    ++c;
  }
  players_.erase(c, players_.end());
}

const std::vector<std::string_view>& SaveCache::touchedPieces(const DB& db, int64_t now) {
  std::sort(touched_.begin(), touched_.end());
  touched_.erase(std::unique(touched_.begin(), touched_.end()), touched_.end());
  bool complete = !players_.empty() || db.Players.empty();  // the first save sees everyone
  for (const std::string& name : touched_) {
    auto p = db.Players.find(name);
    auto c = players_.find(name);
    if (p == db.Players.end()) {
      if (c != players_.end()) players_.erase(c);
      continue;
    }
    bool fresh = c == players_.end();
    if (fresh) c = players_.emplace(name, Entry{}).first;
    refresh(c->second, name, p->second, fresh);
  }
  // Who stays marked: whoever may still change without a new mark, the players online.
  if (!complete || players_.size() != db.Players.size()) {
    walk(db);
    touched_.clear();
    for (const auto& [name, p] : db.Players)
      if (online(p, now)) touched_.push_back(name);
  } else {
    std::erase_if(touched_, [&](const std::string& name) {
      auto p = db.Players.find(name);
      return p == db.Players.end() || !online(p->second, now);
    });
  }
  return assemble(db);
}

const std::vector<std::string_view>& SaveCache::assemble(const DB& db) {
  pieces_.clear();
  pieces_.push_back("{\n  \"players\": {");
  for (const auto& [name, e] : players_) {
    pieces_.push_back(pieces_.size() == 1 ? "\n    " : ",\n    ");
    pieces_.push_back(e.text);
  }
  pieces_.push_back(players_.empty() ? "}" : "\n  }");

  // The rest is small: written afresh as an object, whose opening brace becomes the
  // comma after the players.
  tail_.clear();
  json::Writer w(tail_, kIndent);
  forms::writeRecord(w, db, 1);  // every field after the players
  tail_[0] = ',';
  pieces_.push_back(tail_);
  return pieces_;
}

std::string SaveCache::serialize(const DB& db) {
  std::string out;
  for (std::string_view piece : pieces(db)) out.append(piece);
  return out;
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

template <class R, size_t I>
void* memberOf(R& r) {
  return &(r.*fieldAt<R, I>.member);
}

// The reader's table of a record: its saved fields, each with the sink of its type.
template <class R>
std::vector<json::Field<R>> readFields() {
  std::vector<json::Field<R>> out;
  forEachIndex<R>([&](auto i) {
    constexpr auto f = fieldAt<R, decltype(i)::value>;
    using T = typename decltype(f)::Type;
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

std::string readWorld(std::string_view text, DB& db) { return json::readWhole(text, {&sinkFor<DB>(), &db}); }

std::string readRequest(std::string_view body, Req& req) { return json::readFirst(body, {&sinkFor<Req>(), &req}); }

}  // namespace vrd
