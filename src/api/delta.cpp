#include "api/delta.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vrd::api {

namespace {

constexpr size_t kNone = std::string_view::npos;

// A member of an object, both parts as written: the key with its quotes.
struct Member {
  std::string_view key;
  std::string_view value;
};

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
  return t;
}

// The end of the JSON value that begins at i in compact text t, or kNone. It only finds
// the value's end; the texts come from the server's own writer, and a hostile one
// (the fuzzer's) gives a wrong answer or kNone, never a read out of bounds.
size_t valueEnd(std::string_view t, size_t i) {
  if (i >= t.size()) return kNone;
  const char c = t[i];
  if (c == '"') {
    // The first quote after i that no odd run of backslashes escapes.
    for (size_t j = i + 1; (j = t.find('"', j)) != kNone; ++j) {
      size_t slashes = 0;
      while (j - slashes > i + 1 && t[j - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) return j + 1;
    }
    return kNone;
  }
  if (c == '{' || c == '[') {
    size_t depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
      const char d = t[j];
      if (d == '"') {
        const size_t e = valueEnd(t, j);
        if (e == kNone) return kNone;
        j = e - 1;
      } else if (d == '{' || d == '[') {
        ++depth;
      } else if ((d == '}' || d == ']') && --depth == 0) {
        return j + 1;
      }
    }
    return kNone;
  }
  size_t j = i;
  while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && t[j] != ':') ++j;
  return j == i ? kNone : j;
}

// The members of the object t, in order; false when t is no compact object.
bool members(std::string_view t, std::vector<Member>& out) {
  out.clear();
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return false;
  if (t.size() == 2) return true;
  size_t i = 1;
  for (;;) {
    if (t[i] != '"') return false;
    const size_t k = valueEnd(t, i);
    if (k == kNone || k >= t.size() || t[k] != ':') return false;
    const size_t v = valueEnd(t, k + 1);
    if (v == kNone || v >= t.size()) return false;
    out.push_back({t.substr(i, k - i), t.substr(k + 1, v - k - 1)});
    if (t[v] == '}') return v == t.size() - 1;
    if (t[v] != ',') return false;
    i = v + 1;
  }
}

// The elements of the array t, in order; false when t is no compact array.
bool elements(std::string_view t, std::vector<std::string_view>& out) {
  out.clear();
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  if (t.size() == 2) return true;
  size_t i = 1;
  for (;;) {
    const size_t v = valueEnd(t, i);
    if (v == kNone || v >= t.size()) return false;
    out.push_back(t.substr(i, v - i));
    if (t[v] == ']') return v == t.size() - 1;
    if (t[v] != ',') return false;
    i = v + 1;
  }
}

const Member* memberOf(const std::vector<Member>& ms, std::string_view key) {
  for (const Member& m : ms)
    if (m.key == key) return &m;
  return nullptr;
}

bool sameKeys(const std::vector<Member>& a, const std::vector<Member>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Member& x, const Member& y) { return x.key == y.key; });
}

enum class Kind { Value, Object, List };

struct Shape {
  Kind kind;
  std::string_view id;  // a list's key of its entries, with quotes
};

Shape shapeOf(std::string_view key) {
  if (key == "\"enemies\"" || key == "\"trades\"") return {Kind::List, "\"id\""};
  if (key == "\"others\"") return {Kind::List, "\"name\""};
  if (key == "\"player\"" || key == "\"teams\"") return {Kind::Object, {}};
  return {Kind::Value, {}};
}

void comma(std::string& out, bool& first) {
  if (!first) out.push_back(',');
  first = false;
}

void writeAll(std::string& out, std::string_view value) {
  out += "{\"all\":";
  out += value;
  out += '}';
}

// The changed members of b into n, both with the same keys, as an object's body.
void writeSet(std::string& out, const std::vector<Member>& b, const std::vector<Member>& n) {
  bool first = true;
  for (size_t i = 0; i < n.size(); ++i) {
    if (b[i].value == n[i].value) continue;
    comma(out, first);
    out += n[i].key;
    out += ':';
    out += n[i].value;
  }
}

// A list's entry: its text, its id and its members.
struct Entry {
  std::string_view text;
  std::string_view id;
  std::vector<Member> members;
};

}  // namespace

// A snapshot and what has been read of it: its top-level members and, for each one
// whose value had to be looked into, its members (an object) or entries (a list). Parts
// are read when a diff first needs them, and kept for the diff against the next one.
struct DeltaWriter::Parsed {
  struct Section {
    bool read = false;
    bool fits = false;  // the value has its key's shape
    std::vector<Member> members;
    std::vector<Entry> entries;
  };
  std::string text;
  std::vector<Member> top;
  std::vector<Section> sections;
};

namespace {

using Section = DeltaWriter::Parsed::Section;

// Another entry of the list with the same id, looked for from its place on.
bool repeated(const std::vector<Entry>& es, size_t i) {
  for (size_t j = i + 1; j < es.size(); ++j)
    if (es[j].id == es[i].id) return true;
  return false;
}

const Section& readSection(Section& s, std::string_view value, std::string_view key) {
  if (s.read) return s;
  s.read = true;
  const Shape shape = shapeOf(key);
  if (shape.kind == Kind::Object) {
    s.fits = members(value, s.members);
    return s;
  }
  std::vector<std::string_view> es;
  s.fits = elements(value, es);
  s.entries.resize(s.fits ? es.size() : 0);
  for (size_t i = 0; s.fits && i < es.size(); ++i) {
    Entry& e = s.entries[i];
    e.text = es[i];
    const Member* id = nullptr;
    if (members(e.text, e.members)) id = memberOf(e.members, shape.id);
    s.fits = id && !id->value.empty() && id->value.front() == '"';
    if (s.fits) e.id = id->value;
  }
  for (size_t i = 0; s.fits && i < s.entries.size(); ++i) s.fits = !repeated(s.entries, i);
  return s;
}

void objectChange(std::string& out, const Section& b, const Section& n, std::string_view value) {
  if (!b.fits || !n.fits || !sameKeys(b.members, n.members)) return writeAll(out, value);
  out += "{\"set\":{";
  writeSet(out, b.members, n.members);
  out += "}}";
}

bool entries(std::string_view t, std::string_view idKey, std::vector<Entry>& out,
             std::unordered_map<std::string_view, size_t>& index) {
  std::vector<std::string_view> es;
  if (!elements(t, es)) return false;
  out.resize(es.size());
  index.clear();
  for (size_t i = 0; i < es.size(); ++i) {
    Entry& e = out[i];
    e.text = es[i];
    if (!members(e.text, e.members)) return false;
    const Member* id = memberOf(e.members, idKey);
    if (!id || id->value.empty() || id->value.front() != '"') return false;
    e.id = id->value;
    if (!index.emplace(e.id, i).second) return false;  // two entries of one id
  }
  return true;
}

// The entry of base with id, looked for first at i, where it is unless the list changed.
const Entry* entryOf(const std::vector<Entry>& base, size_t i, std::string_view id) {
  if (i < base.size() && base[i].id == id) return &base[i];
  for (const Entry& e : base)
    if (e.id == id) return &e;
  return nullptr;
}

// How a keyed list changed: the entries new or reshaped (written whole), those whose
// members changed (written as a set), and whether the order of the ids moved.
struct ListChanges {
  std::vector<const Entry*> added;
  std::vector<std::pair<const Entry*, const Entry*>> changed;  // old, new
  bool reordered = false;
};

ListChanges compareLists(const std::vector<Entry>& be, const std::vector<Entry>& ne) {
  ListChanges c;
  c.reordered = be.size() != ne.size();
  for (size_t i = 0; i < ne.size(); ++i) {
    const Entry& e = ne[i];
    const Entry* found = entryOf(be, i, e.id);
    if (!c.reordered && found != (i < be.size() ? &be[i] : nullptr)) c.reordered = true;
    if (!found) {
      c.added.push_back(&e);
      continue;
    }
    const Entry& old = *found;
    if (old.text == e.text) continue;
    if (sameKeys(old.members, e.members))
      c.changed.emplace_back(&old, &e);
    else
      c.added.push_back(&e);
  }
  auto byId = [](const Entry* x, const Entry* y) { return x->id < y->id; };
  std::sort(c.added.begin(), c.added.end(), byId);
  std::sort(c.changed.begin(), c.changed.end(),
            [](const auto& x, const auto& y) { return x.second->id < y.second->id; });
  return c;
}

void writeListChanges(std::string& out, const ListChanges& c, const std::vector<Entry>& ne) {
  out += '{';
  bool first = true;
  if (!c.added.empty()) {
    comma(out, first);
    out += "\"add\":{";
    bool inner = true;
    for (const Entry* e : c.added) {
      comma(out, inner);
      out += e->id;
      out += ':';
      out += e->text;
    }
    out += '}';
  }
  if (c.reordered) {
    comma(out, first);
    out += "\"order\":[";
    bool inner = true;
    for (const Entry& e : ne) {
      comma(out, inner);
      out += e.id;
    }
    out += ']';
  }
  if (!c.changed.empty()) {
    comma(out, first);
    out += "\"set\":{";
    bool inner = true;
    for (const auto& [old, e] : c.changed) {
      comma(out, inner);
      out += e->id;
      out += ":{";
      writeSet(out, old->members, e->members);
      out += '}';
    }
    out += '}';
  }
  out += '}';
}

void listChange(std::string& out, const Section& b, const Section& ns, std::string_view n) {
  if (!b.fits || !ns.fits) return writeAll(out, n);
  const size_t start = out.size();
  writeListChanges(out, compareLists(b.entries, ns.entries), ns.entries);
  // Most of the list changed: the list itself is shorter.
  if (out.size() - start > n.size() + 8) {
    out.resize(start);
    writeAll(out, n);
  }
}

// What the members of set make of object t: each one replaces the value of its key.
bool replaced(std::string_view t, std::string_view set, std::string& out) {
  std::vector<Member> tm, sm;
  if (!members(t, tm) || !members(set, sm)) return false;
  std::vector<std::string_view> values;
  values.reserve(tm.size());
  for (const Member& m : tm) values.push_back(m.value);
  for (const Member& s : sm) {
    auto it = std::find_if(tm.begin(), tm.end(), [&](const Member& m) { return m.key == s.key; });
    if (it == tm.end()) return false;
    values[it - tm.begin()] = s.value;
  }
  out = "{";
  for (size_t i = 0; i < tm.size(); ++i) {
    if (i) out += ',';
    out += tm[i].key;
    out += ':';
    out += values[i];
  }
  out += '}';
  return true;
}

bool applyObject(std::string_view b, std::string_view change, std::string& out) {
  std::vector<Member> cm;
  if (!members(change, cm) || cm.size() != 1) return false;
  if (cm[0].key == "\"all\"") {
    out = cm[0].value;
    return true;
  }
  if (cm[0].key != "\"set\"") return false;
  return replaced(b, cm[0].value, out);
}

bool applyList(std::string_view b, std::string_view change, std::string_view idKey, std::string& out) {
  std::vector<Member> cm;
  if (!members(change, cm)) return false;
  if (const Member* all = memberOf(cm, "\"all\"")) {
    if (cm.size() != 1) return false;
    out = all->value;
    return true;
  }
  std::vector<Entry> be;
  std::unordered_map<std::string_view, size_t> bi;
  if (!entries(b, idKey, be, bi)) return false;
  std::unordered_map<std::string, std::string> byId;
  std::vector<std::string> order;
  for (const Entry& e : be) {
    byId.emplace(std::string(e.id), std::string(e.text));
    order.emplace_back(e.id);
  }
  for (const Member& part : cm) {
    if (part.key == "\"add\"") {
      std::vector<Member> adds;
      if (!members(part.value, adds)) return false;
      for (const Member& a : adds) byId[std::string(a.key)] = std::string(a.value);
    } else if (part.key == "\"order\"") {
      std::vector<std::string_view> ids;
      if (!elements(part.value, ids)) return false;
      order.assign(ids.begin(), ids.end());
    } else if (part.key == "\"set\"") {
      std::vector<Member> sets;
      if (!members(part.value, sets)) return false;
      for (const Member& s : sets) {
        auto it = byId.find(std::string(s.key));
        if (it == byId.end()) return false;
        std::string next;
        if (!replaced(it->second, s.value, next)) return false;
        it->second = std::move(next);
      }
    } else {
      return false;
    }
  }
  out = "[";
  for (size_t i = 0; i < order.size(); ++i) {
    auto it = byId.find(order[i]);
    if (it == byId.end()) return false;
    if (i) out += ',';
    out += it->second;
  }
  out += ']';
  return true;
}

}  // namespace

void writeFull(std::string& out, std::string_view snapshot, uint64_t seq) {
  out = "{\"full\":";
  out += trimmed(snapshot);
  out += ",\"seq\":";
  out += std::to_string(seq);
  out += '}';
}

DeltaWriter::DeltaWriter() = default;
DeltaWriter::~DeltaWriter() = default;
void DeltaWriter::reset() { base_.reset(); }
bool DeltaWriter::empty() const { return !base_; }
std::string DeltaWriter::base() const { return base_ ? base_->text : std::string(); }

DeltaOutcome DeltaWriter::write(std::string snapshot, uint64_t seq, std::string& out) {
  auto next = std::make_unique<Parsed>();
  next->text = std::move(snapshot);
  const bool fits = members(trimmed(next->text), next->top);
  next->sections.resize(next->top.size());
  DeltaOutcome made = DeltaOutcome::Unfit;
  if (fits && base_ && sameKeys(base_->top, next->top)) {
    made = DeltaOutcome::Same;
    const auto& bm = base_->top;
    const auto& nm = next->top;
    out = "{\"delta\":{";
    bool first = true;
    for (size_t i = 0; i < nm.size(); ++i) {
      if (bm[i].value == nm[i].value) continue;
      comma(out, first);
      out += nm[i].key;
      out += ':';
      const Kind kind = shapeOf(nm[i].key).kind;
      if (kind == Kind::Value) {
        out += nm[i].value;
        continue;
      }
      const Section& b = readSection(base_->sections[i], bm[i].value, bm[i].key);
      const Section& n = readSection(next->sections[i], nm[i].value, nm[i].key);
      if (kind == Kind::List)
        listChange(out, b, n, nm[i].value);
      else
        objectChange(out, b, n, nm[i].value);
    }
    if (!first) {
      made = DeltaOutcome::Written;
      out += "},\"seq\":";
      out += std::to_string(seq);
      out += '}';
    }
  }
  if (made == DeltaOutcome::Unfit) writeFull(out, next->text, seq);
  // Kept whole or not: a snapshot that fits no diff is sent whole, and the next diff
  // starts from it.
  base_ = std::move(next);
  return made;
}

DeltaOutcome writeDelta(std::string& out, std::string_view base, std::string_view next, uint64_t seq) {
  DeltaWriter w;
  std::string ignored;
  w.write(std::string(base), 0, ignored);
  std::string message;
  const DeltaOutcome made = w.write(std::string(next), seq, message);
  if (made == DeltaOutcome::Written) out = std::move(message);
  return made;
}

bool applyDelta(std::string_view base, std::string_view changes, std::string& out) {
  std::vector<Member> bm, cm;
  if (!members(trimmed(base), bm) || !members(changes, cm)) return false;
  for (const Member& c : cm)
    if (!memberOf(bm, c.key)) return false;
  std::string result = "{";
  std::string value;
  for (size_t i = 0; i < bm.size(); ++i) {
    if (i) result += ',';
    result += bm[i].key;
    result += ':';
    const Member* c = memberOf(cm, bm[i].key);
    if (!c) {
      result += bm[i].value;
      continue;
    }
    const Shape shape = shapeOf(bm[i].key);
    if (shape.kind == Kind::List) {
      if (!applyList(bm[i].value, c->value, shape.id, value)) return false;
      result += value;
    } else if (shape.kind == Kind::Object) {
      if (!applyObject(bm[i].value, c->value, value)) return false;
      result += value;
    } else {
      result += c->value;
    }
  }
  result += '}';
  out = std::move(result);
  return true;
}

}  // namespace vrd::api
