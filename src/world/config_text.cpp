#include "world/config_text.hpp"

#include <algorithm>

#include "world/json_forms.hpp"

namespace vrd {

namespace {

template <class T>
bool sameValue(const T& a, const T& b) {
  return a == b;
}

// A list never assigned is written null, an emptied one [].
template <class T>
bool sameValue(const List<T>& a, const List<T>& b) {
  return a.isNull() == b.isNull() && std::ranges::equal(a, b);
}

// Equal field by field, so equal in their JSON.
bool sameText(const Config& a, const Config& b) {
  bool same = true;
  forEachField<Config>([&](const auto& f) { same = same && sameValue(a.*f.member, b.*f.member); });
  return same;
}

}  // namespace

std::string_view ConfigText::of(const Config& c) {
  if (!from_ || !sameText(*from_, c)) {
    text_.clear();
    json::Writer w(text_);
    write(w, c);
    from_ = c;
  }
  return text_;
}

}  // namespace vrd
