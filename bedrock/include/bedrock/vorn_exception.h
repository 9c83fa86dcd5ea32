// vorn_exception: a status value with an optional text, thrown inside operations.
//
// Deliberately not derived from std::exception: callers catch the two separately and treat
// anything else as an internal error. Copyable; immutable after construction, so a copy may be
// read from any thread.
#pragma once
#include <string>
#include <utility>

#include "bedrock/records/status.h"
#include "bedrock/records/visibility.h"

namespace vorn::graph {

class BEDROCK_API vorn_exception {
 public:
  explicit vorn_exception(STATUS_ENUM status) : status_(status) {}
  vorn_exception(STATUS_ENUM status, std::string text) : status_(status), text_(std::move(text)) {}
  explicit vorn_exception(int32_t status, std::string text = {})
      : status_(static_cast<STATUS_ENUM>(status)), text_(std::move(text)) {}

  STATUS_ENUM status() const { return status_; }
  // The text given at construction (may be empty).
  const std::string& message() const { return text_; }
  // The text, or the status message when no text was given.
  const char* what() const noexcept {
    return text_.empty() ? status_message(status_).data() : text_.c_str();
  }

 private:
  STATUS_ENUM status_;
  std::string text_;
};

// Throws a copy of e.
template <class E>
[[noreturn]] void throw_exception(const E& e) {
  throw E(e);
}

}  // namespace vorn::graph
