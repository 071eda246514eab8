#pragma once
// A promise method called straight on a module, its outcome recorded for the
// test to read once `done`.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "reactnative/RCTBridgeModule.h"

namespace mqtest {

struct SettledPromise {
  bool done = false;
  foundation::Value value;  // when resolved
  std::string code, message;  // when rejected
};

// Calls `call(resolve, reject)` with blocks that record into the answer.
template <typename Call>
std::shared_ptr<SettledPromise> settleWith(Call&& call) {
  auto settled = std::make_shared<SettledPromise>();
  call(
      [settled](const foundation::Value& v) {
        settled->value = v;
        settled->done = true;
      },
      [settled](const std::string& code, const std::string& message, const std::optional<foundation::Error>&) {
        settled->code = code;
        settled->message = message;
        settled->done = true;
      });
  return settled;
}

}  // namespace mqtest
