// A module that exists only in the test build of the host: it lets end-to-end
// tests and benchmarks drive every path of the JavaScript host.
#include <atomic>

#include "reactnative/RCTEventEmitter.h"

namespace {

// Counts the calls that reached typed's body, across every instance of the module; typedCalls
// reads it back so a test can compare it with the calls it made.
std::atomic<int> gTypedCalls{0};

class MarquellTestModule : public rn::RCTEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"testEvent"}; }
  // Fixed constants that a test can check on the JavaScript side: answer is 42 and name is "test".
  rn::Value constantsToExport() override { return rn::Value::object({{"answer", 42}, {"name", "test"}}); }

  // Only sets the flag that isObserving reports; nothing else in the module reads it, so emit and
  // burst send events whatever its value.
  void startObserving() override { observing_ = true; }
  void stopObserving() override { observing_ = false; }

  void resolveValue(rn::Value value, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
    resolve(value);
  }
  void resolveNothing(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) { resolve(rn::Value()); }
  void resolveNull(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) { resolve(rn::Value::null()); }
  void rejectWith(std::string code, std::string message, rn::RCTPromiseResolveBlock, rn::RCTPromiseRejectBlock reject) {
    reject(code, message, std::nullopt);
  }
  // Settles once with 1, then tries a second resolve with 2 and a rejection, so a test can see
  // which settlement reaches JavaScript.
  void settleTwice(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
    resolve(rn::Value(1));
    resolve(rn::Value(2));
    reject("LATE", "too late", std::nullopt);
  }
  void typed(std::string s, double n, bool b, std::optional<std::string> maybe, rn::RCTPromiseResolveBlock resolve,
             rn::RCTPromiseRejectBlock) {
    ++gTypedCalls;
    // An absent optional becomes null, so typed("a", 1, true) resolves ["a", 1, true, null].
    resolve(rn::Value::array({s, n, b, maybe ? rn::Value(*maybe) : rn::Value::null()}));
  }
  void typedCalls(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) { resolve(gTypedCalls.load()); }
  void ping(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) { resolve(rn::Value()); }
  void isObserving(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) { resolve(observing_.load()); }
  // Sends one event whatever the listener count (dropped when there is none).
  void emit(std::string text) { sendEventWithName("testEvent", rn::Value::object({{"text", text}})); }
  // Sends `count` events as fast as it can.
  void burst(double count) {
    // The cast truncates toward zero: a count of 2.7 sends two events, with i 0 and 1, and zero or
    // a negative count sends none.
    for (int i = 0; i < static_cast<int>(count); ++i) sendEventWithName("testEvent", rn::Value::object({{"i", i}}));
  }

 private:
  // Atomic, so isObserving can read it on any thread without a data race.
  std::atomic<bool> observing_{false};
};

// Unlike the other methods, emit and burst take no promise blocks, so they return nothing to
// JavaScript.
rn::RCTModuleRegistrar<MarquellTestModule> registrar{
    "MarquellTestModule", "", false,
    {rn::RCTMethod("resolveValue", &MarquellTestModule::resolveValue),
     rn::RCTMethod("resolveNothing", &MarquellTestModule::resolveNothing),
     rn::RCTMethod("resolveNull", &MarquellTestModule::resolveNull),
     rn::RCTMethod("rejectWith", &MarquellTestModule::rejectWith),
     rn::RCTMethod("settleTwice", &MarquellTestModule::settleTwice),
     rn::RCTMethod("typed", &MarquellTestModule::typed),
     rn::RCTMethod("typedCalls", &MarquellTestModule::typedCalls),
     rn::RCTMethod("ping", &MarquellTestModule::ping),
     rn::RCTMethod("isObserving", &MarquellTestModule::isObserving),
     rn::RCTMethod("emit", &MarquellTestModule::emit),
     rn::RCTMethod("burst", &MarquellTestModule::burst)}};

}  // namespace
