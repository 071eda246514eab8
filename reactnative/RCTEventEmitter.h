#pragma once
// The event-emitter base: declared events, a listener count per instance
// driven by JavaScript's addListener/removeListeners, and sendEventWithName,
// which delivers while the count is above zero and otherwise drops the event
// with a warning line.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "reactnative/RCTBridgeModule.h"
#include "reactnative/RCTEventColumns.h"
#include "reactnative/RCTFlowControl.h"

namespace rn {

// Where an emitter's events go: the JavaScript runtime, or a test's recorder.
class RCTEventSink {
 public:
  virtual ~RCTEventSink() = default;
  virtual void emit(const std::string& eventName, const Value& body) = 0;
  // The same, for a body the caller gives up; sinks that keep bodies move it.
  virtual void emitMoved(const std::string& eventName, Value&& body) { emit(eventName, body); }
  // The same, counted against a producer's account: `bytes` are added to
  // `flow` as the event is queued and taken off once it has been delivered.
  // A sink that delivers at once need not count.
  virtual void emitCounted(const std::string& eventName, Value&& body, const std::shared_ptr<RCTFlowControl>& flow,
                           int64_t bytes) {
    emitMoved(eventName, std::move(body));
  }
  // A batch of events in columns (see RCTEventColumns), counted likewise.
  // A sink that takes events one at a time gets each row's body in order.
  virtual void emitColumns(const std::string& eventName, RCTEventColumns&& columns,
                           const std::shared_ptr<RCTFlowControl>& flow, int64_t bytes) {
    columns.forEachRow([&](Value&& body) { emitMoved(eventName, std::move(body)); });
  }
};

class RCTEventEmitter : public RCTBridgeModule {
 public:
  virtual std::vector<std::string> supportedEvents() = 0;
  // Called on the method queue as the listener count leaves zero and as it returns to it.
  virtual void startObserving() {}
  virtual void stopObserving() {}

  // Exported to JavaScript (inherited by every emitter).
  void addListener(std::string eventName);
  void removeListeners(double count);

  void sendEventWithName(const std::string& name, Value body);
  // The same, for a producer that throttles itself (see RCTFlowControl).
  void sendEventWithName(const std::string& name, Value body, const std::shared_ptr<RCTFlowControl>& flow,
                         int64_t bytes);
  // Sends each row of `columns` as one event `name`, in one batch.
  void sendEventColumns(const std::string& name, RCTEventColumns&& columns, const std::shared_ptr<RCTFlowControl>& flow);
  void invalidate() override;

  int listenerCount() const { return listenerCount_.load(); }
  void setEventSink(std::shared_ptr<RCTEventSink> sink);

 private:
  std::atomic<int> listenerCount_{0};
  std::shared_ptr<RCTEventSink> sink_;
};

}  // namespace rn
