#pragma once
// The JavaScript runtime: one JavaScriptCore context owned by the JS thread.
// Every call into JavaScript (bundle evaluation, promise settlement, events,
// timers, component start) is posted to that thread; nothing else touches a
// JavaScript value.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "reactnative/RCTEventEmitter.h"

namespace rn {

class RCTModuleRegistry;

class JSRuntime : public RCTEventSink, public std::enable_shared_from_this<JSRuntime> {
 public:
  static std::shared_ptr<JSRuntime> create();
  ~JSRuntime() override;

  dispatch::QueuePtr jsQueue() const { return jsQueue_; }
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

  // Stops delivering anything to JavaScript.
  void invalidate();

  struct Impl;

 private:
  JSRuntime();
  void flushEvents();

  dispatch::QueuePtr jsQueue_;
  std::shared_ptr<RCTModuleRegistry> modules_;
  std::unique_ptr<Impl> impl_;  // used on the JS thread only

  std::mutex eventsMutex_;
  std::vector<std::pair<std::string, Value>> pendingEvents_;
  std::vector<std::pair<std::string, Value>> spareEvents_;  // JS thread only
  bool flushScheduled_ = false;
  std::atomic<bool> invalidated_{false};
};

}  // namespace rn
