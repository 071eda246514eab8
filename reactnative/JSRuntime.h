#pragma once
// The JavaScript runtime: one JavaScriptCore context owned by the JS thread.
// Every call into JavaScript (bundle evaluation, promise settlement, events,
// timers, component start) goes through one ordered channel onto that thread
// (JSChannel); nothing else touches a JavaScript value.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "reactnative/JSChannel.h"
#include "reactnative/RCTEventEmitter.h"

namespace rn {

class RCTModuleRegistry;

class JSRuntime : public RCTEventSink, public std::enable_shared_from_this<JSRuntime> {
 public:
  static std::shared_ptr<JSRuntime> create();
  ~JSRuntime() override;

  dispatch::QueuePtr jsQueue() const { return jsQueue_; }
  JSChannel& channel() { return *channel_; }
  RCTModuleRegistry& modules() { return *modules_; }
  std::shared_ptr<RCTModuleRegistry> moduleRegistry() const { return modules_; }

  // Evaluates `source` once on the JS thread; `done` (optional) receives
  // whether it ran without an uncaught exception.
  void evaluateScript(std::string source, std::string sourceURL, std::function<void(bool)> done = nullptr);
  // Starts the component registered under `appKey` with its initial properties.
  void runApplication(const std::string& appKey, const Value& initialProps, int rootTag);

  // Events from emitters; delivered to JavaScript in batches.
  void emit(const std::string& eventName, const Value& body) override;
  void emitMoved(const std::string& eventName, Value&& body) override;
  void emitCounted(const std::string& eventName, Value&& body, const std::shared_ptr<RCTFlowControl>& flow,
                   int64_t bytes) override;
  // Builds the batch's JavaScript text on the calling thread.
  void emitColumns(const std::string& eventName, RCTEventColumns&& columns, const std::shared_ptr<RCTFlowControl>& flow,
                   int64_t bytes) override;

  // Stops delivering anything to JavaScript.
  void invalidate();
  bool isInvalidated() const { return invalidated_; }

  struct Impl;
  Impl& impl() { return *impl_; }  // JS thread only

 private:
  JSRuntime();

  dispatch::QueuePtr jsQueue_;
  std::shared_ptr<JSChannel> channel_;
  std::shared_ptr<RCTModuleRegistry> modules_;
  std::unique_ptr<Impl> impl_;  // used on the JS thread only
  std::atomic<bool> invalidated_{false};
};

}  // namespace rn
