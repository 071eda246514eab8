/*
 * Tests RCTEventEmitter's listener bookkeeping through a probe subclass that records each
 * startObserving and stopObserving call in a string. One test walks sequences of additions,
 * removals and invalidation and checks the recorded calls and the final listener count. The other
 * sends events before, during and after a listener is present, and checks that only the
 * listened-to event reaches the sink while each dropped one logs a warning.
 */
#include <gtest/gtest.h>

#include "platform/foundation/SystemLog.h"
#include "reactnative/RCTEventEmitter.h"
#include "support/RecordingEventSink.h"

namespace {

class ProbeEmitter : public rn::RCTEventEmitter {
 public:
  std::vector<std::string> supportedEvents() override { return {"probe"}; }
  void startObserving() override { calls += "start "; }
  void stopObserving() override { calls += "stop "; }
  // Appended to in call order, so "start stop start " records three transitions.
  std::string calls;
};

}  // namespace

TEST(RCTEventEmitter, ListenerCountDrivesStartAndStopObserving) {
  // Steps: +N adds N listeners, -N removes N, I invalidates.
  struct Case {
    std::vector<std::string> steps;
    std::string calls;
    int count;
  } cases[] = {
      {{"+1"}, "start ", 1},
      {{"+1", "+1", "+1"}, "start ", 3},
      {{"+1", "-1"}, "start stop ", 0},
      {{"+2", "-1"}, "start ", 1},
      {{"+2", "-5"}, "start stop ", 0},        // never below zero
      {{"-1"}, "", 0},                          // nothing to stop
      {{"+1", "-1", "-1"}, "start stop ", 0},   // a second removal stops nothing
      {{"+1", "-1", "+1"}, "start stop start ", 1},
      {{"+3", "I"}, "start stop ", 0},          // invalidate with listeners left
      {{"I"}, "", 0},
  };
  for (const auto& c : cases) {
    auto emitter = std::make_shared<ProbeEmitter>();
    for (const auto& step : c.steps) {
      if (step == "I") {
        emitter->invalidate();
      } else if (step[0] == '+') {
        for (int i = 0; i < std::stoi(step.substr(1)); ++i) emitter->addListener("probe");
      } else {
        // removeListeners takes its count as a double, so the step's digits are parsed with stod.
        emitter->removeListeners(std::stod(step.substr(1)));
      }
    }
    std::string label;
    for (const auto& s : c.steps) label += s + " ";
    EXPECT_EQ(emitter->calls, c.calls) << label;
    EXPECT_EQ(emitter->listenerCount(), c.count) << label;
  }
}

TEST(RCTEventEmitter, DeliversOnlyWhileListenedToAndWarnsWhenDropping) {
  auto emitter = std::make_shared<ProbeEmitter>();
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  emitter->setEventSink(sink);
  // Collects system log lines while stderr output is switched off around the sends.
  foundation::SystemLogCapture log;
  foundation::setSystemLogToStderr(false);

  emitter->sendEventWithName("probe", rn::Value::object({{"n", 1}}));
  emitter->addListener("probe");
  emitter->sendEventWithName("probe", rn::Value::object({{"n", 2}}));
  emitter->removeListeners(1);
  emitter->sendEventWithName("probe", rn::Value::object({{"n", 3}}));
  foundation::setSystemLogToStderr(true);

  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].body["n"].asInt(), 2);
  auto lines = log.lines();
  // The two drops, n = 1 before the listener and n = 3 after its removal, give two identical
  // warnings.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Sending `probe` with no listeners registered."), 2);
}
