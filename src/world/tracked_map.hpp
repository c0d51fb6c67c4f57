// A map whose every change is noted for the next save. Reading is free; every way to
// reach a record for writing (operator[], a non-const find or at, an insertion, an
// erasure) notes its key in the same call. What the next save writes therefore never
// depends on code remembering to say what it changed, nor on who is online.
#pragma once
#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/list.hpp"

namespace vrd {

template <class V>
class TrackedMap {
 public:
  using Base = Map<V>;
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Base::value_type;
  using iterator = typename Base::iterator;
  using const_iterator = typename Base::const_iterator;

  // What changed since the last take: every record (all), or the keys listed, sorted
  // and each once. A key may name a record that is gone since.
  struct Changes {
    bool all = false;
    std::vector<std::string> keys;
  };

  TrackedMap() = default;
  TrackedMap(std::initializer_list<value_type> init) : map_(init), all_(true) {}

  // ---- reading: notes nothing ----
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  const_iterator find(std::string_view key) const { return map_.find(key); }
  const_iterator upper_bound(std::string_view key) const { return map_.upper_bound(key); }
  bool contains(std::string_view key) const { return map_.contains(key); }
  size_t count(std::string_view key) const { return map_.count(key); }
  const V& at(std::string_view key) const { return lookup(map_, key); }
  const Base& all() const { return map_; }
  bool operator==(const TrackedMap& o) const { return map_ == o.map_; }

  // ---- writing: each call notes what it may change ----
  iterator find(std::string_view key) {
    auto it = map_.find(key);
    if (it != map_.end()) note(it->first);
    return it;
  }
  V& at(std::string_view key) {
    V& v = lookup(map_, key);
    note(std::string(key));
    return v;
  }
  V& operator[](const std::string& key) {
    note(key);
    return map_[key];
  }
  template <class... A>
  std::pair<iterator, bool> try_emplace(const std::string& key, A&&... a) {
    note(key);
    return map_.try_emplace(key, std::forward<A>(a)...);
  }
  template <class T>
  std::pair<iterator, bool> insert_or_assign(const std::string& key, T&& v) {
    note(key);
    return map_.insert_or_assign(key, std::forward<T>(v));
  }
  size_t erase(std::string_view key) {
    auto it = map_.find(key);
    if (it == map_.end()) return 0;
    note(it->first);
    map_.erase(it);
    return 1;
  }
  void clear() {
    all_ = true;
    map_.clear();
  }
  // Every record at once, all noted as changed: for a reader that fills the whole map.
  Base& whole() {
    all_ = true;
    return map_;
  }

  // The changes noted since the last take, as takeChanges would return them, kept.
  Changes peekChanges() const {
    Changes c{all_, all_ ? std::vector<std::string>{} : changed_};
    dedupe(c.keys);
    return c;
  }

  // The changes noted since the last call, forgotten here.
  Changes takeChanges() {
    Changes c{all_, std::exchange(changed_, {})};
    all_ = false;
    compactAt_ = kFirstCompaction;
    if (c.all) c.keys.clear();
    dedupe(c.keys);
    return c;
  }

 private:
  static constexpr size_t kFirstCompaction = 256;

  template <class M>
  static auto& lookup(M& m, std::string_view key) {
    auto it = m.find(key);
    if (it == m.end()) throw std::out_of_range("TrackedMap::at");
    return it->second;
  }
  static void dedupe(std::vector<std::string>& keys) {
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  void note(const std::string& key) {
    if (all_) return;
    changed_.push_back(key);
    // The same few players are noted many times between two saves (every tick reaches
    // the players online): keep the list about as long as the distinct keys in it.
    if (changed_.size() >= compactAt_) {
      dedupe(changed_);
      compactAt_ = 2 * changed_.size() + kFirstCompaction;
    }
  }

  Base map_;
  std::vector<std::string> changed_;
  bool all_ = false;
  size_t compactAt_ = kFirstCompaction;
};

// Finds a record by key; null when absent. The non-const form notes the key.
template <class V>
V* find(TrackedMap<V>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.all().end() ? nullptr : &it->second;
}
template <class V>
const V* find(const TrackedMap<V>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace vrd
