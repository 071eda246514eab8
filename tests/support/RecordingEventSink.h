/*
 * Records each emitted event with its name and body under one mutex, so module threads can emit
 * while the test thread reads. emit appends and wakes waitFor, which recounts the whole list on
 * each wake. events, lines and count read copies or tallies of that list, and clear empties it, so
 * a later waitFor counts only events after the clear.
 */
#pragma once
// An event sink that records what an emitter would have sent to JavaScript,
// for tests that drive modules without the JavaScript runtime.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "reactnative/RCTEventEmitter.h"

namespace mqtest {

struct RecordedEvent {
  std::string name;
  foundation::Value body;
};

class RecordingEventSink : public rn::RCTEventSink {
 public:
  void emit(const std::string& name, const foundation::Value& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({name, body});
    cv_.notify_all();
  }
  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Each event as "name {json body}".
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name + " " + e.body.toJson());
    return out;
  }
  size_t count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  // True once at least n events of that name are recorded, counting any already there before the
  // call; false when the timeout passes first.
  bool waitFor(const std::string& name, size_t n = 1, double timeoutSeconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [&] {
      size_t seen = 0;
      for (const auto& e : events_) seen += e.name == name;
      return seen >= n;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace mqtest
