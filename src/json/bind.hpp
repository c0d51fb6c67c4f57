// Sinks for records, lists, maps and optional values, built from the field sinks of
// reader.hpp. A record describes itself with a table of fields (the world's records
// build theirs from their field lists, in world/json_forms.cpp).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/list.hpp"
#include "json/reader.hpp"

namespace vrd::json {

template <class T>
struct Field {
  std::string_view key;  // lowercase ASCII
  const Sink* sink;
  void* (*at)(T&);
};

// A sink that hands every value but null on to another sink, at the location
// Self::inner derives from its own slot (creating it first where it must). Self says
// what null does.
template <class Self>
class Forward : public Sink {
 public:
  explicit Forward(const Sink& to) : to_(to) {}
  const char* typeName() const override { return to_.typeName(); }
  bool onBool(const Slot& s, bool b) const override { return to_.onBool(Self::inner(s), b); }
  bool onInt(const Slot& s, int64_t i, std::string_view r) const override { return to_.onInt(Self::inner(s), i, r); }
  bool onNumber(const Slot& s, std::string_view r) const override { return to_.onNumber(Self::inner(s), r); }
  bool onString(const Slot& s, std::string&& x) const override { return to_.onString(Self::inner(s), std::move(x)); }
  const Container* onObject(const Slot& s, void*& in) const override { return to_.onObject(Self::inner(s), in); }
  const Container* onArray(const Slot& s, void*& in) const override { return to_.onArray(Self::inner(s), in); }

 private:
  const Sink& to_;
};

// An object read field by field into a struct. Files are written in declaration order,
// so the field after the last one matched is tried first.
template <class T>
class Record final : public Sink, public Container {
 public:
  Record(const char* name, std::vector<Field<T>> fields) : name_(name), fields_(std::move(fields)) {}
  const char* typeName() const override { return name_; }
  const Container* onObject(const Slot& s, void*& inner) const override {
    inner = s.at;
    return this;
  }
  Slot key(void* obj, std::string& k, uint32_t& hint) const override {
    T& o = *static_cast<T*>(obj);
    const size_t n = fields_.size();
    if (hint < n && fields_[hint].key == k) return take(o, hint);
    for (uint32_t i = 0; i < n; ++i)
      if (fields_[i].key == k) return hint = i, take(o, i);
    for (uint32_t i = 0; i < n; ++i)
      if (keyFoldEquals(k, fields_[i].key)) return hint = i, take(o, i);
    return {};
  }

 private:
  Slot take(T& o, uint32_t& i) const {
    const Field<T>& f = fields_[i++];
    return {f.sink, f.at(o), nullptr};
  }
  const char* name_;
  std::vector<Field<T>> fields_;
};

// A JSON array into a List<T>: replaces the list as a whole; null empties it and makes
// it never assigned again.
template <class T>
class ListOf final : public Sink, public Container {
 public:
  explicit ListOf(const Sink& elem) : elem_(elem) {}
  const char* typeName() const override { return "list"; }
  bool onNull(const Slot& s) const override {
    static_cast<List<T>*>(s.at)->setNull();
    return true;
  }
  const Container* onArray(const Slot& s, void*& inner) const override {
    auto* l = static_cast<List<T>*>(s.at);
    l->clear();
    l->markAssigned();
    inner = l;
    return this;
  }
  Slot element(void* obj) const override { return {&elem_, &static_cast<List<T>*>(obj)->emplace_back(), nullptr}; }

 private:
  const Sink& elem_;
};

// A JSON object into a map. Entries are added to what the map holds; each entry's value
// starts from zero. With nullRemoves, an entry written as null is absent afterwards
// (a record that is null names nothing); otherwise it holds the zero value.
template <class V>
class MapOf final : public Sink, public Container {
  using M = Map<V>;
  using Entry = typename M::value_type;

  // The value of one entry: its sink, with null handled at the map level.
  class EntrySink final : public Forward<EntrySink> {
   public:
    EntrySink(const Sink& v, bool nullRemoves) : Forward<EntrySink>(v), nullRemoves_(nullRemoves) {}
    bool onNull(const Slot& s) const override {
      if (nullRemoves_) {
        auto* e = static_cast<Entry*>(s.at);
        std::string k = e->first;
        static_cast<M*>(s.parent)->erase(k);
      }
      return true;
    }
    static Slot inner(const Slot& s) { return {nullptr, &static_cast<Entry*>(s.at)->second, nullptr}; }

   private:
    bool nullRemoves_;
  };

 public:
  MapOf(const Sink& value, bool nullRemoves) : entry_(value, nullRemoves) {}
  const char* typeName() const override { return "map"; }
  bool onNull(const Slot& s) const override {
    static_cast<M*>(s.at)->clear();
    return true;
  }
  const Container* onObject(const Slot& s, void*& inner) const override {
    inner = s.at;
    return this;
  }
  Slot key(void* obj, std::string& k, uint32_t&) const override {
    auto* m = static_cast<M*>(obj);
    auto it = m->insert_or_assign(std::move(k), V{}).first;
    return {&entry_, &*it, m};
  }

 private:
  EntrySink entry_;
};

// An optional value: null makes it absent; anything else creates it empty first (when
// absent) and reads into it.
template <class T>
class OptionalOf final : public Forward<OptionalOf<T>> {
 public:
  explicit OptionalOf(const Sink& inner) : Forward<OptionalOf<T>>(inner) {}
  bool onNull(const Slot& s) const override {
    static_cast<std::optional<T>*>(s.at)->reset();
    return true;
  }
  static Slot inner(const Slot& s) {
    auto* o = static_cast<std::optional<T>*>(s.at);
    if (!o->has_value()) o->emplace();
    return {nullptr, &**o, nullptr};
  }
};

}  // namespace vrd::json
