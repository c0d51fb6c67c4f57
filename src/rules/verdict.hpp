// A rule's answer: success, or exactly one user-facing text. A refused rule changes
// nothing (the few exceptions say so where they are written).
#pragma once
#include <string>
#include <string_view>

namespace vrd {

class [[nodiscard]] Verdict {
 public:
  Verdict() = default;  // success
  Verdict(std::string_view refusal) : text_(refusal) {}
  Verdict(const char* refusal) : text_(refusal) {}
  Verdict(std::string refusal) : text_(std::move(refusal)) {}

  bool ok() const { return text_.empty(); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vrd
