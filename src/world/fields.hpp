// One field list per record. The struct declares its members; the list beside it
// (records.hpp) names each member's JSON key and how the world keeps it, in declaration
// order. The world file's writer and reader, the save cache's change test and the
// player's public view all walk these lists, so adding a field is two lines next to each
// other: the member and its entry. A member missing from its list fails to compile.
#pragma once
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace vrd {

// How the world keeps a field. The default: in the world file, read back from it and
// from request bodies, and shown in the public view.
enum FieldUse : unsigned {
  kKept = 0,
  kMemoryOnly = 1 << 0,  // never written nor read: gone after a restart
  kOmitEmpty = 1 << 1,   // left out of the world file while empty
  kSecret = 1 << 2,      // never shown to clients
};

template <class R, class T>
struct Field {
  using Type = T;
  std::string_view key;  // the JSON key, lower case; empty for a field kept in memory only
  T R::*member;
  unsigned use;
  constexpr bool saved() const { return (use & kMemoryOnly) == 0; }
  constexpr bool shown() const { return saved() && (use & kSecret) == 0; }
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member, unsigned use = kKept) {
  return {key, member, use};
}

template <class R, class T>
constexpr Field<R, T> memoryOnly(T R::*member) {
  return {{}, member, kMemoryOnly};
}

// Specialised right after each record with `name` (for error texts) and `list`.
template <class R>
struct Fields;

template <class R>
concept Recorded = requires {
  Fields<R>::list;
};

template <class R>
inline constexpr size_t fieldCount = std::tuple_size_v<std::remove_cvref_t<decltype(Fields<R>::list)>>;

// The I-th field of R's list.
template <class R, size_t I>
inline constexpr auto fieldAt = std::get<I>(Fields<R>::list);

// Calls f(field) for each field of R, in declaration order.
template <class R, class F>
constexpr void forEachField(F&& f) {
  std::apply([&](const auto&... fs) { (f(fs), ...); }, Fields<R>::list);
}

// Calls f(std::integral_constant<size_t, I>{}) for each field of R, in declaration
// order: for code that needs the field as a constant, fieldAt<R, decltype(i)::value>,
// for instance to leave out a kind of field at compile time.
template <class R, class F>
constexpr void forEachIndex(F&& f) {
  [&]<size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<size_t, I>{}), ...); }
  (std::make_index_sequence<fieldCount<R>>{});
}

namespace detail {

// Stands for any member's value when counting the members of an aggregate.
struct AnyValue {
  template <class T>
  constexpr operator T() const {
    return T{};
  }
};

template <class R, size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { R{(void(I), AnyValue{})...}; };
}

// The number of members of aggregate R: one initialiser more than that is refused.
template <class R, size_t N = 0>
consteval size_t memberCount() {
  if constexpr (!takes<R>(std::make_index_sequence<N + 1>{}))
    return N;
  else
    return memberCount<R, N + 1>();
}

}  // namespace detail

// Whether R's list names as many fields as R has members: a member added to the
// struct but not to its list fails this.
template <class R>
consteval bool listsEveryMember() {
  return detail::memberCount<R>() == fieldCount<R>;
}

}  // namespace vrd
