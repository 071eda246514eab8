/*
 * Counts JavaScript's listeners per emitter instance and passes events to the current sink only
 * while that count is above zero. startObserving runs only as the count goes from zero to one, and
 * stopObserving only as it returns to zero. The sink pointer is loaded and stored atomically, so
 * setEventSink may race with sends.
 */
#include "reactnative/RCTEventEmitter.h"

#include "platform/foundation/SystemLog.h"

namespace rn {

void RCTAddEventEmitterMethods(RCTModuleClass& moduleClass) {
  moduleClass.methods.push_back(RCTMethod("addListener", &RCTEventEmitter::addListener));
  moduleClass.methods.push_back(RCTMethod("removeListeners", &RCTEventEmitter::removeListeners));
}

void RCTEventEmitter::addListener(std::string) {
  // fetch_add returns the count before the increment, so only the first listener starts observing.
  if (listenerCount_.fetch_add(1) == 0) startObserving();
}

void RCTEventEmitter::removeListeners(double count) {
  // Clamps JavaScript's number: 3.7 gives 3, while zero, negatives and NaN give 0 and return at
  // once, and 1e12 gives 2147483647.
  int n = count >= 2147483647.0 ? 2147483647 : (count > 0 ? static_cast<int>(count) : 0);
  if (n == 0) return;
  int before = listenerCount_.load();
  int after;
  // The count never goes below zero: with 2 listeners, removing 5 leaves 0.
  do {
    after = before > n ? before - n : 0;
  } while (!listenerCount_.compare_exchange_weak(before, after));
  // Stops only when this call took the count to zero, so extra removals at zero do not stop twice.
  if (before > 0 && after == 0) stopObserving();
}

void RCTEventEmitter::sendEventWithName(const std::string& name, Value body) {
  if (listenerCount_.load() > 0) {
    // A strong reference keeps the sink alive for this call even if setEventSink replaces it
    // meanwhile.
    std::shared_ptr<RCTEventSink> sink = std::atomic_load(&sink_);
    if (sink) sink->emitMoved(name, std::move(body));
    return;
  }
  foundation::systemLog("Sending `" + name + "` with no listeners registered.");
}

void RCTEventEmitter::sendEventWithName(const std::string& name, Value body,
                                        const std::shared_ptr<RCTFlowControl>& flow, int64_t bytes) {
  if (listenerCount_.load() > 0) {
    std::shared_ptr<RCTEventSink> sink = std::atomic_load(&sink_);
    if (sink) sink->emitCounted(name, std::move(body), flow, bytes);
    return;
  }
  foundation::systemLog("Sending `" + name + "` with no listeners registered.");
}

void RCTEventEmitter::sendEventColumns(const std::string& name, RCTEventColumns&& columns,
                                       const std::shared_ptr<RCTFlowControl>& flow) {
  if (columns.empty()) return;
  if (listenerCount_.load() > 0) {
    std::shared_ptr<RCTEventSink> sink = std::atomic_load(&sink_);
    // Measured before the batch is handed to the sink, which may take its contents.
    int64_t bytes = columns.queuedBytes();
    if (sink) sink->emitColumns(name, std::move(columns), flow, bytes);
    return;
  }
  // Logs one line per row, as sending the rows one by one would.
  for (size_t i = 0; i < columns.rowCount(); ++i)
    foundation::systemLog("Sending `" + name + "` with no listeners registered.");
}

void RCTEventEmitter::invalidate() {
  // Resets the count and stops only if there were listeners.
  if (listenerCount_.exchange(0) > 0) stopObserving();
}

void RCTEventEmitter::setEventSink(std::shared_ptr<RCTEventSink> sink) {
  std::atomic_store(&sink_, std::move(sink));
}

}  // namespace rn
