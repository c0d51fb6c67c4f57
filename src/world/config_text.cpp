#include "world/config_text.hpp"

#include "world/field_forms.hpp"
#include "world/json_forms.hpp"

namespace vrd {

std::string_view ConfigText::of(const Config& c) {
  // The same file form is the same text: the written one serves again.
  if (!from_ || !forms::sameSaved(*from_, c)) {
    text_.clear();
    json::Writer w(text_);
    write(w, c);
    from_ = c;
  }
  return text_;
}

}  // namespace vrd
