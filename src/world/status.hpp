// The outcome of an operation that touches the outside world: loading or saving a file,
// opening a listener, replaying the journal. Either ok, or a message fit for the log.
// Refusals of game rules are not operations: they stay Verdicts.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace vrd {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  // The log's text; empty when ok.
  const std::string& message() const { return message_; }

  // The same failure with context in front: "saving world.json: " + message.
  Status prefixed(std::string_view context) const {
    return ok() ? *this : error(std::string(context) + message_);
  }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace vrd
