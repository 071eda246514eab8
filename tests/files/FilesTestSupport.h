#pragma once
// What the file tests share: calling a module as JavaScript does and waiting
// on the main queue for its promise.
#include <optional>
#include <string>

#include "platform/dispatch/MainLoop.h"
#include "reactnative/RCTModuleRegistry.h"

namespace filestest {

// A promise's outcome as JavaScript would see it: "resolve <json>" or
// "reject <code> <message>".
struct Settled {
  std::optional<std::string> outcome;
  bool done() const { return outcome.has_value(); }
};

// Calls a promise method through the registry (argument checks and queues
// included) and runs the main loop until it settles. Answers the TypeError
// message instead when the arguments are refused.
inline std::string callAndWait(rn::RCTModuleRegistry& registry, const std::string& module, const std::string& method,
                               foundation::Array args, double timeoutSeconds = 20) {
  auto settled = std::make_shared<Settled>();
  auto typeError = registry.invoke(
      module, method, std::move(args),
      [settled](const foundation::Value& v) {
        dispatch::mainQueue()->async([settled, v] { settled->outcome = "resolve " + v.toJson(); });
      },
      [settled](const std::string& code, const std::string& message, const std::optional<foundation::Error>&) {
        dispatch::mainQueue()->async([settled, code, message] { settled->outcome = "reject " + code + " " + message; });
      });
  if (typeError) return "TypeError " + *typeError;
  if (!dispatch::MainLoop::runUntil([&] { return settled->done(); }, timeoutSeconds)) return "unsettled";
  return *settled->outcome;
}

}  // namespace filestest
