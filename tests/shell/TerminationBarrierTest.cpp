// The termination barrier on the manual clock: when the reply comes for each
// way JavaScript may answer, what the journal and the session state hold, and
// that the reply is given once whatever the order of completion and cap.
#include "TerminationBarrier.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "AppDelegate.h"
#include "ShellTestFixture.h"
#include "ShutdownLogLines.h"
#include "platform/ui/Exception.h"
#include "support/RecordingEventSink.h"

namespace {

using namespace std::chrono_literals;
using dispatch::Nanos;
using ui::Application;
using ui::TerminateReply;

using namespace shelltest;

class TerminationBarrierTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Makes the fixture's delegate the application delegate, so Application::terminate() reaches
    // its applicationShouldTerminate.
    Application::shared().setDelegate(delegate_);
  }

  // A power module that JavaScript made and listens to, as in a running app.
  std::shared_ptr<MarquellPowerModule> makeListeningModule() {
    auto module = MarquellPowerModule::create();
    module->setEventSink(sink_);
    module->addListener("onPowerEvent");
    return module;
  }

  // Advances the clock to `t` after the request (which happened at 0).
  void advanceTo(Nanos t) { clock_->advance(t - elapsed_), elapsed_ = t; }

  std::shared_ptr<AppDelegate> delegate_ = std::make_shared<AppDelegate>();
  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  // Time since the request, used by advanceTo to advance by the difference. After
  // advanceTo(300ms), advanceTo(10s) moves the clock 9.7 s, so targets must not go backwards.
  Nanos elapsed_{0};
};

TEST_F(TerminationBarrierTest, RepliesAtTheLaterOfCompletionAndTheFloorOrAtTheCap) {
  struct Case {
    const char* name;
    bool instance;                      // JavaScript made the power module
    std::optional<Nanos> completesAt;   // when JavaScript reports completion
    Nanos repliesAt;
    bool clean;
  };
  // The cases pin a 300 ms floor and a 5.5 s cap. Completing at 50 ms still waits for the floor,
  // completing at 2 s replies at 2 s, and never completing replies at the cap.
  const Case cases[] = {
      {"no instance: completes on the next turn, replies at the floor", false, std::nullopt, 300ms, true},
      {"completes at 50 ms: replies at 0.3 s, not earlier", true, 50ms, 300ms, true},
      {"completes at 2 s: replies on the next turn", true, 2s, 2s, true},
      {"never completes: the cap replies at 5.5 s", true, std::nullopt, 5500ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    // reset() clears the application's delegate, so each case installs it again.
    Application::shared().setDelegate(delegate_);
    elapsed_ = Nanos(0);
    std::shared_ptr<MarquellPowerModule> module;
    if (c.instance) module = makeListeningModule();
    MarquellWriteSessionState("running");
    // Deletes the journal, so the expected lines cover only this case.
    std::remove(foundation::joinPath(MarquellLogsDir(), kMarquellShutdownLogName).c_str());

    Application::shared().terminate();
    EXPECT_TRUE(Application::shared().isAwaitingTerminationReply());
    if (c.completesAt) {
      // Scheduled relative to the request at time 0; in a case with no instance the block does
      // nothing.
      dispatch::after(dispatch::mainQueue(), *c.completesAt, [module] {
        if (module) module->notifyGracefulShutdownComplete();
      });
    }
    dispatch::MainLoop::runUntilIdle();
    // One nanosecond before repliesAt the application is not yet terminating, and at repliesAt it
    // is, which pins the reply to that instant.
    advanceTo(c.repliesAt - 1ns);
    EXPECT_FALSE(Application::shared().isTerminating());
    advanceTo(c.repliesAt);
    EXPECT_TRUE(Application::shared().isTerminating());
    advanceTo(10s);  // the cap, if still pending, adds nothing

    std::vector<std::string> expected = {kEntered, kRequested};
    if (c.clean) {
      expected.push_back(kComplete);
    } else {
      expected.push_back(kCap);
    }
    expected.push_back(kReplied);
    EXPECT_EQ(shutdownJournal(), expected);
    // The session state becomes "clean" only on a clean completion; the cap leaves the "running"
    // written above.
    EXPECT_EQ(sessionState(), c.clean ? "clean" : "running");
    if (module) {
      // The power module sends one terminate event to JavaScript.
      EXPECT_EQ(sink_->lines(), std::vector<std::string>{R"(onPowerEvent {"kind":"terminate"})"});
      module->tearDownForTesting();
    }
    sink_->clear();
  }
}

TEST_F(TerminationBarrierTest, LaterRequestsAreAnsweredNowDuringAndAfterTheWait) {
  auto module = makeListeningModule();
  // The first request starts the wait and answers Later.
  EXPECT_EQ(delegate_->applicationShouldTerminate(), TerminateReply::Later);
  dispatch::MainLoop::runUntilIdle();
  advanceTo(1s);
  // Each later request answers Now at once and writes kRefired, both while the barrier waits and
  // after it has replied.
  EXPECT_EQ(delegate_->applicationShouldTerminate(), TerminateReply::Now);  // while waiting
  module->notifyGracefulShutdownComplete();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(delegate_->applicationShouldTerminate(), TerminateReply::Now);  // after the reply
  advanceTo(6s);
  EXPECT_TRUE(TerminationBarrier::didStartDrain());
  EXPECT_EQ(shutdownJournal(),
            (std::vector<std::string>{kEntered, kRequested, kRefired, kComplete, kReplied, kRefired}));
  module->tearDownForTesting();
}

TEST_F(TerminationBarrierTest, ACompletionAfterTheCapStillRecordsCleanButNeverRepliesTwice) {
  auto module = makeListeningModule();
  int replies = 0;
  // Counts replies to the application through the will-terminate notification.
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, ui::kApplicationWillTerminateNotification, nullptr, [&replies](const auto&) { ++replies; });
  Application::shared().terminate();
  dispatch::MainLoop::runUntilIdle();
  advanceTo(5500ms);
  EXPECT_TRUE(Application::shared().isTerminating());
  // This test writes no session state, so the file is still absent at the cap.
  EXPECT_EQ(sessionState(), std::nullopt);  // the cap records nothing
  module->notifyGracefulShutdownComplete();
  dispatch::MainLoop::runUntilIdle();
  advanceTo(7s);
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_EQ(replies, 1);
  // A completion after the cap is still journalled after the reply and still writes "clean", but
  // the will-terminate count stays at 1.
  EXPECT_EQ(shutdownJournal(), (std::vector<std::string>{kEntered, kRequested, kCap, kReplied, kComplete}));
  EXPECT_EQ(sessionState(), "clean");
  module->tearDownForTesting();
}

// A bridge whose invalidation may fail.
class FakeBridge : public rn::RCTBridge {
 public:
  // Mode 0 returns normally, mode 1 throws a ui::Exception, and mode 2 throws a
  // std::runtime_error.
  explicit FakeBridge(int mode) : mode_(mode) {}
  void invalidate() override {
    ++invalidations;
    if (mode_ == 1) throw ui::Exception("NSInternalInconsistencyException", "bridge busy");
    if (mode_ == 2) throw std::runtime_error("plain failure");
  }
  int invalidations = 0;

 private:
  int mode_;
};

TEST_F(TerminationBarrierTest, ABridgeIsInvalidatedFirstAndItsFailureDoesNotStopTheBarrier) {
  struct Case {
    int mode;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {"terminate: bridge invalidate start", "terminate: bridge invalidate done"}},
      {1, {"terminate: bridge invalidate start", "terminate: bridge invalidate threw NSInternalInconsistencyException"}},
      {2, {"terminate: bridge invalidate start", "terminate: bridge invalidate threw std::runtime_error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    reset();
    elapsed_ = Nanos(0);
    std::remove(foundation::joinPath(MarquellLogsDir(), kMarquellShutdownLogName).c_str());
    FakeBridge bridge(c.mode);
    // Calls the barrier directly with the bridge, with no power module instance, so JavaScript
    // completion comes on the next turn.
    EXPECT_EQ(TerminationBarrier::applicationShouldTerminate(&bridge), TerminateReply::Later);
    dispatch::MainLoop::runUntilIdle();
    advanceTo(300ms);
    // The bridge is invalidated exactly once, whether or not it threw.
    EXPECT_EQ(bridge.invalidations, 1);
    std::vector<std::string> expected = {kEntered};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    // The bridge lines sit between kEntered and kRequested, and the barrier then carries on to a
    // clean reply in every mode.
    expected.insert(expected.end(), {kRequested, kComplete, kReplied});
    EXPECT_EQ(shutdownJournal(), expected);
  }
}

TEST_F(TerminationBarrierTest, TheFloorIsMeasuredOnTheMonotonicClockNotTheWallClock) {
  auto module = makeListeningModule();
  Application::shared().terminate();
  dispatch::MainLoop::runUntilIdle();
  // The wall clock steps back an hour while the barrier waits.
  clock_->setWallTime(clock_->wallNow() - std::chrono::hours(1));
  advanceTo(100ms);
  module->notifyGracefulShutdownComplete();
  dispatch::MainLoop::runUntilIdle();
  // The reply still comes at 300 ms of monotonic time.
  advanceTo(300ms);
  EXPECT_TRUE(Application::shared().isTerminating());
  module->tearDownForTesting();
}

}  // namespace
