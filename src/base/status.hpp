// The outcome of an operation that touches the outside world: loading or saving a file,
// opening a listener, replaying the journal. Either ok, or a message fit for the log.
// A thing that is simply not there (a world file not yet written) is told apart from
// a failure, so that a caller can start afresh on the one and stop on the other.
// Refusals of game rules are not operations: they stay Verdicts.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace vrd {

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  static Status error(std::string message) { return Status(Code::Error, std::move(message)); }
  static Status notFound(std::string message) { return Status(Code::NotFound, std::move(message)); }

  bool ok() const { return code_ == Code::Ok; }
  bool isNotFound() const { return code_ == Code::NotFound; }
  // The log's text; empty when ok.
  const std::string& message() const { return message_; }

  // The same outcome with context in front: "saving world.json: " + message.
  Status prefixed(std::string_view context) const {
    return ok() ? *this : Status(code_, std::string(context) + message_);
  }

 private:
  enum class Code { Ok, NotFound, Error };
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}
  Code code_ = Code::Ok;
  std::string message_;
};

}  // namespace vrd
