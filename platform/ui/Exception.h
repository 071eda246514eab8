#pragma once
// The layer's exception: a name (such as "NSInternalInconsistencyException")
// and a reason that may be absent. Raised by panels and other surfaces when
// something inside them fails; callers that guard a platform call catch it.
#include <optional>
#include <stdexcept>
#include <string>

namespace ui {

class Exception : public std::runtime_error {
 public:
  Exception(std::string name, std::optional<std::string> reason)
      : std::runtime_error(name + ": " + reason.value_or("")), name_(std::move(name)), reason_(std::move(reason)) {}

  const std::string& name() const { return name_; }
  // None when the exception was raised without one.
  const std::optional<std::string>& reason() const { return reason_; }

 private:
  std::string name_;
  std::optional<std::string> reason_;
};

inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";

}  // namespace ui
