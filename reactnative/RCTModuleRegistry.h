#pragma once
// The host's module instances: one per module class, made at first use of its
// JavaScript name (on the main queue when the class asks for main-queue
// set-up), invoked on its method queue, invalidated at teardown.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "reactnative/RCTBridgeModule.h"
#include "reactnative/RCTEventEmitter.h"

namespace rn {

class RCTModuleRegistry {
 public:
  // `sink` receives the events of every emitter the registry makes.
  explicit RCTModuleRegistry(std::shared_ptr<RCTEventSink> sink = nullptr);

  // The instance for `jsName`, made now if this is the first use; null for an unknown name.
  std::shared_ptr<RCTBridgeModule> moduleForName(const std::string& jsName);
  // The instance for `jsName` when it exists.
  std::shared_ptr<RCTBridgeModule> existingModule(const std::string& jsName) const;

  // Checks the arguments and, when they match, runs the method on the
  // module's queue with callbacks that settle once. Answers the TypeError
  // message instead when they do not match; nothing is called then.
  // `noUtf8Form` marks the string arguments whose JavaScript text had no UTF-8 form.
  std::optional<std::string> invoke(const std::string& jsName, const std::string& method, std::vector<Value> args,
                                    RCTPromiseResolveBlock resolve = nullptr, RCTPromiseRejectBlock reject = nullptr,
                                    RCTArgumentFlags noUtf8Form = {});

  // The queue a module's methods run on.
  static dispatch::QueuePtr queueFor(RCTBridgeModule& module);

  // Calls invalidate on every instance, on its method queue, and waits for
  // them up to kInvalidateWait in all (on the dispatch clock).
  void invalidate();
  static constexpr dispatch::Nanos kInvalidateWait = std::chrono::seconds(2);

 private:
  std::shared_ptr<RCTEventSink> sink_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RCTBridgeModule>> instances_;
  bool invalidated_ = false;
};

}  // namespace rn
