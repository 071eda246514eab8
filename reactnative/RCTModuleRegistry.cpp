/*
 * Makes native modules lazily by their JavaScript name, caches one instance per name, and runs
 * method calls asynchronously on each module's queue. invoke checks the call, gets the module
 * through moduleForName, then queues it. invalidate sets a flag that stops new modules being made,
 * then invalidates every cached one with a bounded wait. mutex_ guards the instance map and that
 * flag.
 */
#include "reactnative/RCTModuleRegistry.h"

#include <condition_variable>
#include <set>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"

namespace rn {

RCTModuleRegistry::RCTModuleRegistry(std::shared_ptr<RCTEventSink> sink) : sink_(std::move(sink)) {}

std::shared_ptr<RCTBridgeModule> RCTModuleRegistry::existingModule(const std::string& jsName) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = instances_.find(jsName);
  return it == instances_.end() ? nullptr : it->second;
}

std::shared_ptr<RCTBridgeModule> RCTModuleRegistry::moduleForName(const std::string& jsName) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return nullptr;
  }
  // existingModule takes mutex_ itself, so it is called after the guard above is released.
  if (auto existing = existingModule(jsName)) return existing;
  const RCTModuleClass* cls = RCTFindModuleClass(jsName);
  if (!cls) return nullptr;

  std::shared_ptr<RCTBridgeModule> made;
  // Runs without mutex_, so two first uses may each make an instance.
  auto make = [&] {
    made = cls->create();
    made->setJsModuleName(jsName);
    // Emitters get the registry's sink as they are made, so their events reach it.
    if (cls->isEventEmitter) static_cast<RCTEventEmitter&>(*made).setEventSink(sink_);
  };
  if (cls->requiresMainQueueSetup && !dispatch::isMainThread()) {
    dispatch::mainQueue()->sync(make);
  } else {
    make();
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Two first uses racing: the first stored instance wins.
  auto [it, inserted] = instances_.emplace(jsName, made);
  // Returns the stored instance, so a losing racer's instance is dropped and all callers share
  // one.
  return it->second;
}

dispatch::QueuePtr RCTModuleRegistry::queueFor(RCTBridgeModule& module) {
  auto queue = module.methodQueue();
  // Modules without their own queue share one queue.
  return queue ? queue : RCTSharedModuleQueue();
}

std::optional<std::string> RCTModuleRegistry::invoke(const std::string& jsName, const std::string& methodName,
                                                     std::vector<Value> args, RCTPromiseResolveBlock resolve,
                                                     RCTPromiseRejectBlock reject, RCTArgumentFlags noUtf8Form) {
  const RCTModuleClass* cls = RCTFindModuleClass(jsName);
  // Each failure is returned as a message before anything is queued; nullopt means the call was
  // queued.
  if (!cls) return "Unknown native module " + jsName;
  const RCTMethodInfo* method = cls->method(methodName);
  if (!method) return jsName + "." + methodName + " is not a method";
  if (auto error = RCTCheckArguments(jsName, *method, args)) return error;
  auto module = moduleForName(jsName);
  if (!module) return "Native module " + jsName + " is not available";
  auto [res, rej] = RCTSettleOnce(std::move(resolve), std::move(reject));
  // The block keeps the module alive until the method has run.
  queueFor(*module)->async([module, method, args = std::move(args), noUtf8Form = std::move(noUtf8Form),
                            res = std::move(res), rej = std::move(rej)]() mutable {
    method->invoke(*module, args, noUtf8Form, std::move(res), std::move(rej));
  });
  return std::nullopt;
}

void RCTModuleRegistry::invalidate() {
  std::map<std::string, std::shared_ptr<RCTBridgeModule>> instances;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call returns at once. The map is copied so the modules can be invalidated without
    // holding mutex_.
    if (invalidated_) return;
    invalidated_ = true;
    instances = instances_;
  }
  // A module stuck in a method (a file that never answers, a peer that
  // hangs) must not hold the exit: the invalidates run on their queues
  // together and are waited for up to kInvalidateWait in all. A block that
  // runs after the wait gave up touches only what it holds itself.
  struct Wait {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> pending;
    bool expired = false;
  };
  // Shared with the queued blocks and the timer, which may run after this function returns.
  auto wait = std::make_shared<Wait>();
  std::vector<std::shared_ptr<RCTBridgeModule>> here;
  std::vector<std::pair<std::string, std::shared_ptr<RCTBridgeModule>>> queued;
  for (auto& [name, module] : instances) {
    // A main-queue module invalidated from the main thread runs inline.
    if (queueFor(*module)->isCurrent()) {
      here.push_back(module);
    } else {
      wait->pending.insert(name);
      queued.emplace_back(name, module);
    }
  }
  // The timer ends the wait after kInvalidateWait even if some modules never finish.
  dispatch::after(dispatch::globalQueue(dispatch::QoS::UserInitiated), kInvalidateWait, [wait] {
    std::lock_guard<std::mutex> lock(wait->mutex);
    wait->expired = true;
    wait->changed.notify_all();
  });
  for (auto& [name, module] : queued) {
    queueFor(*module)->async([wait, name = name, module = module] {
      module->invalidate();
      std::lock_guard<std::mutex> lock(wait->mutex);
      wait->pending.erase(name);
      wait->changed.notify_all();
    });
  }
  // Inline ones run after the queued ones were dispatched, so they all proceed together.
  for (auto& module : here) module->invalidate();
  std::unique_lock<std::mutex> lock(wait->mutex);
  wait->changed.wait(lock, [&] { return wait->pending.empty() || wait->expired; });
  // Names still pending are logged; their blocks may still run later.
  for (const auto& name : wait->pending)
    foundation::systemLog("[RCTModuleRegistry] " + name + " did not finish invalidating in time; not waiting for it");
}

}  // namespace rn
