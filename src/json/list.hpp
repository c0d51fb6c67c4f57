// Containers of the wire format.
//
// A list that remembers whether it was ever assigned. The world file writes a list that
// was never assigned as null and an emptied one as [], and clients and stored files
// rely on that difference (a new team's invites are null until the first invitation).
#pragma once
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vrd {

template <class T>
class List : public std::vector<T> {
  using Base = std::vector<T>;

 public:
  List() = default;
  List(std::initializer_list<T> xs) : Base(xs), assigned_(true) {}
  explicit List(Base xs) : Base(std::move(xs)), assigned_(true) {}

  // Never assigned and empty: written as null.
  bool isNull() const { return !assigned_ && this->empty(); }
  void setNull() {
    this->clear();
    assigned_ = false;
  }
  void markAssigned() { assigned_ = true; }

  void push_back(const T& x) {
    Base::push_back(x);
    assigned_ = true;
  }
  void push_back(T&& x) {
    Base::push_back(std::move(x));
    assigned_ = true;
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    assigned_ = true;
    return Base::emplace_back(std::forward<A>(a)...);
  }

 private:
  bool assigned_ = false;
};

// Maps keep their keys sorted: the world file and every reply write map entries in
// ascending byte order, so the order comes for free.
template <class V>
using Map = std::map<std::string, V, std::less<>>;

}  // namespace vrd
