// The power module: the barrier's JavaScript half, sleep and wake on the
// manual clock, the application's will-terminate notification, and
// reachability through a fake route source and through the kernel's routes.
#include "MarquellPowerModule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/Workspace.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/FakeRouteSource.h"
#include "support/RecordingEventSink.h"
#include "support/ScopedNetworkNamespace.h"

namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
// Events read as "name {json body}" lines.
class RecordingSink : public mqtest::RecordingEventSink {
 public:
  Events events() const { return lines(); }
};


// The expected lines are written exactly as the sink records them: the event name, a space, and
// the compact JSON body with keys in this order.
const std::string kSuspend = R"(onPowerEvent {"kind":"suspend"})";
const std::string kTerminate = R"(onPowerEvent {"kind":"terminate"})";
const std::string kOnline = R"(onPowerEvent {"kind":"online"})";
const std::string kOffline = R"(onPowerEvent {"kind":"offline"})";
// For example, resume(1234) gives onPowerEvent {"kind":"resume","offlineMs":1234}.
std::string resume(long long offlineMs) {
  return R"(onPowerEvent {"kind":"resume","offlineMs":)" + std::to_string(offlineMs) + "}";
}

// Sleep and wake go through the workspace's notification centre, while will-terminate goes through
// the default centre. The module has to observe both centres.
void postWillSleep() { ui::Workspace::shared().notificationCenter().post(ui::kWorkspaceWillSleepNotification); }
void postDidWake() { ui::Workspace::shared().notificationCenter().post(ui::kWorkspaceDidWakeNotification); }
void postWillTerminate() {
  foundation::NotificationCenter::defaultCenter().post(ui::kApplicationWillTerminateNotification);
}

class MarquellPowerModuleTest : public ::testing::Test {
 protected:
  // Class-wide state is reset, and the fake routes are installed before any instance makes its
  // route source, so every makeModule sees them. Main-queue work left over is drained.
  void SetUp() override {
    MarquellPowerModule::resetForTesting();
    mqtest::useFakeRoutes(routes_);
    dispatch::MainLoop::runUntilIdle();
  }
  void TearDown() override {
    // Instances kept in extraInstances_ survive being replaced and keep observing, so they are
    // torn down before the class-wide reset. The factory then goes back to the real socket, and
    // the queue is drained so nothing posts into the next test.
    for (auto& module : extraInstances_) module->tearDownForTesting();
    MarquellPowerModule::resetForTesting();
    net::setRouteSourceFactoryForTesting(nullptr);
    dispatch::MainLoop::runUntilIdle();
  }

  // An instance as the host makes it, with JavaScript listening (unless told otherwise).
  std::shared_ptr<MarquellPowerModule> makeModule(const std::shared_ptr<RecordingSink>& sink, bool listening = true) {
    auto module = MarquellPowerModule::create();
    module->setEventSink(sink);
    // With listening false the listener count stays zero, which the barrier tests use to see the
    // terminate event dropped.
    if (listening) module->addListener("onPowerEvent");
    return module;
  }

  // The lambda holds a reference, so the counter must outlive every queued call. Each test's
  // locals do, because the queue is drained inside the test.
  std::function<void()> counting(int& count) {
    return [&count] { ++count; };
  }

  std::shared_ptr<mqtest::FakeRoutes> routes_ = std::make_shared<mqtest::FakeRoutes>();
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::vector<std::shared_ptr<MarquellPowerModule>> extraInstances_;
};

// ---- the barrier's JavaScript half ----

TEST_F(MarquellPowerModuleTest, BarrierWithoutInstanceCompletesOnTheNextMainQueueTurnWithoutEvent) {
  int completions = 0;
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(completions));
  EXPECT_EQ(completions, 0) << "nothing happens synchronously";
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(completions, 1);
  // finishGracefulShutdown after the completion has run does not run it again.
  MarquellPowerModule::finishGracefulShutdown();
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(MarquellPowerModuleTest, BarrierSendsOneTerminateAndCompletesOnceWhenJavaScriptReports) {
  auto module = makeModule(sink_);
  int completions = 0;
  // The terminate event is sent on the barrier's main-queue step, not inside this call.
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(completions));
  EXPECT_TRUE(sink_->events().empty());
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), Events{kTerminate});

  postWillTerminate();  // the second trigger of the same barrier
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), Events{kTerminate});
  EXPECT_EQ(completions, 0);

  // The first report schedules the completion on the main queue, and the second adds nothing, so
  // exactly one call happens after the drain.
  module->notifyGracefulShutdownComplete();
  EXPECT_EQ(completions, 0) << "handed to the main queue";
  module->notifyGracefulShutdownComplete();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(completions, 1);
}

TEST_F(MarquellPowerModuleTest, BarrierWithoutListenerDropsTheTerminateEventAndWaits) {
  auto module = makeModule(sink_, /*listening*/ false);
  foundation::SystemLogCapture log;
  int completions = 0;
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(completions));
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(sink_->events().empty());
  // The dropped event is logged with the event emitter's usual warning rather than queued for
  // later.
  EXPECT_TRUE(log.contains("Sending `onPowerEvent` with no listeners registered."));
  EXPECT_EQ(completions, 0) << "only the barrier's cap ends this wait";

  // JavaScript starting to listen later does not resend it within the barrier.
  module->addListener("onPowerEvent");
  postWillTerminate();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(sink_->events().empty());
}

TEST_F(MarquellPowerModuleTest, WillTerminateSendsTerminateOncePerBarrier) {
  auto module = makeModule(sink_);
  // With no barrier, a second will-terminate still sends only one terminate event.
  postWillTerminate();  // no barrier yet
  postWillTerminate();
  EXPECT_EQ(sink_->events(), Events{kTerminate});

  int completions = 0;
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(completions));  // re-arms
  // Will-terminate arrives before the barrier's own main-queue step and uses the one send that
  // begin re-armed, so the step sends nothing and the total is two, not three.
  postWillTerminate();  // before the barrier's main-queue step
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), (Events{kTerminate, kTerminate}));
}

TEST_F(MarquellPowerModuleTest, ABarrierReplacesOrClearsTheStoredCompletion) {
  int first = 0;
  int second = 0;
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(first));
  // The second begin replaces the stored completion; the first is never called, not even when the
  // second barrier finishes.
  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(second));
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  MarquellPowerModule::beginGracefulShutdownWithCompletion(counting(first));
  // A null completion clears the stored one, so the earlier counter is never called.
  MarquellPowerModule::beginGracefulShutdownWithCompletion(nullptr);
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(first, 0);
}

TEST_F(MarquellPowerModuleTest, JavaScriptReachesTheModuleByItsClassNameAndCompletesTheBarrier) {
  // The registry is given the sink, so the module it creates reports into sink_.
  rn::RCTModuleRegistry registry(sink_);
  auto module = registry.moduleForName("MarquellPowerModule");
  ASSERT_TRUE(module);
  // The module the registry hands to JavaScript is the same object as the class-wide active
  // instance, which is the one the barrier reaches.
  EXPECT_EQ(module, std::static_pointer_cast<rn::RCTBridgeModule>(MarquellPowerModule::activeInstance()));
  const rn::RCTModuleClass* cls = rn::RCTFindModuleClass("MarquellPowerModule");
  ASSERT_TRUE(cls);
  EXPECT_TRUE(cls->requiresMainQueueSetup);
  EXPECT_TRUE(cls->isEventEmitter);

  // addListener is invoked as JavaScript would invoke it and takes effect asynchronously, hence
  // the wait on listenerCount below, with the main loop running for up to 20 seconds.
  ASSERT_EQ(registry.invoke("MarquellPowerModule", "addListener", {foundation::Value("onPowerEvent")}), std::nullopt);
  auto emitter = std::static_pointer_cast<rn::RCTEventEmitter>(module);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return emitter->listenerCount() == 1; }, 20.0));
  std::atomic<int> completions{0};
  MarquellPowerModule::beginGracefulShutdownWithCompletion([&] { ++completions; });
  // The exported method runs on the shared module queue and hands the completion to the main queue.
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return sink_->events() == Events{kTerminate}; }, 20.0));
  // The completion runs only after the main loop turns, so the result is awaited rather than
  // checked at once.
  ASSERT_EQ(registry.invoke("MarquellPowerModule", "notifyGracefulShutdownComplete", {}), std::nullopt);
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return completions.load() == 1; }, 20.0));
  // The registry's modules are invalidated before the fixture's TearDown resets the class.
  registry.invalidate();
}

// ---- sleep and wake ----

TEST_F(MarquellPowerModuleTest, WakeMeasuresWholeMillisecondsFromTheLastSleep) {
  // Time moves only when the test advances it.
  dispatch::ManualClock::Scope clock;
  auto module = makeModule(sink_);
  // A wake with no earlier sleep reports 0 ms.
  postDidWake();  // no sleep yet
  postWillSleep();
  // 1234999999 ns is 1234.999999 ms, and it is reported as 1234: the value is truncated, not
  // rounded.
  clock->advance(1234999999ns);
  postDidWake();
  clock->advance(2s);
  // The span is measured again from the same sleep: 1234.999999 + 2000 ms gives 3234.
  postDidWake();  // measured again from the same sleep
  postWillSleep();
  clock->advance(5ms);
  postDidWake();
  // These events are checked without draining the main loop, so suspend and resume are sent
  // synchronously with the notification.
  EXPECT_EQ(sink_->events(), (Events{resume(0), kSuspend, resume(1234), resume(3234), kSuspend, resume(5)}));
}

TEST_F(MarquellPowerModuleTest, WakeAfterTheWallClockWentBackReportsANegativeSpan) {
  dispatch::ManualClock::Scope clock;
  auto module = makeModule(sink_);
  postWillSleep();
  // The span comes from wall time: moving the clock back 90 s gives -90000, with no clamping.
  clock->setWallTime(clock->wallNow() - 90s);
  postDidWake();
  EXPECT_EQ(sink_->events(), (Events{kSuspend, resume(-90000)}));
}

// ---- reachability ----

TEST_F(MarquellPowerModuleTest, FirstReachabilityValueSendsNothing) {
  struct Case {
    std::optional<bool> routePresent;
    bool expectedReachable;
  };
  // nullopt means the route state cannot be read, and the module then counts the network as
  // reachable.
  const Case cases[] = {{false, false}, {true, true}, {std::nullopt, true}};
  for (const Case& c : cases) {
    // The reset in each case makes the new module the only active instance.
    MarquellPowerModule::resetForTesting();
    routes_->setPresent(c.routePresent);
    auto sink = std::make_shared<RecordingSink>();
    auto module = makeModule(sink);
    dispatch::MainLoop::runUntilIdle();
    EXPECT_TRUE(module->isMonitoringReachability());
    EXPECT_EQ(module->reachable(), c.expectedReachable);
    // The first value is stored without an event, even when it is reachable.
    EXPECT_TRUE(sink->events().empty());
  }
}

TEST_F(MarquellPowerModuleTest, AChangedReachableBitIsStoredAtOnceAndSentOnALaterTurn) {
  auto module = makeModule(sink_);
  // The fixture's fake routes start absent, so the module starts out unreachable.
  ASSERT_FALSE(module->reachable());
  // A target built on the same fake routes, needed only as the callback's first argument.
  net::Reachability target(std::make_unique<mqtest::FakeRouteSource>(routes_));

  // The callback is called directly, as the watcher would call it. It stores the bit at once and
  // leaves the event to a later main-queue turn.
  ReachabilityCallback(target, net::kReachabilityFlagsReachable, module);
  EXPECT_TRUE(module->reachable());
  EXPECT_TRUE(sink_->events().empty());
  // Only the reachable bit counts: an extra unrelated flag is no change and adds no second online
  // event.
  ReachabilityCallback(target, net::kReachabilityFlagsReachable | 1u, module);  // same bit
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), Events{kOnline});

  ReachabilityCallback(target, 0, module);
  EXPECT_FALSE(module->reachable());
  // A repeated 0 within the same turn still gives a single offline event.
  ReachabilityCallback(target, 0, module);
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), (Events{kOnline, kOffline}));
}

TEST_F(MarquellPowerModuleTest, RouteChangesFromTheRouteSourceBecomeOnlineAndOffline) {
  auto module = makeModule(sink_);
  routes_->setPresent(true);
  // announce tells the watcher that routes changed; the event appears only after the drain.
  routes_->announce();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), Events{kOnline});

  // Gone and back within one turn: nothing changed by the time it is read.
  routes_->setPresent(false);
  routes_->announce();
  routes_->setPresent(true);
  routes_->announce();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), Events{kOnline});

  routes_->setPresent(false);
  routes_->announce();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(sink_->events(), (Events{kOnline, kOffline}));
}

TEST_F(MarquellPowerModuleTest, MonitoringStaysOffWhenTheTargetCannotBeMadeOrScheduled) {
  struct Case {
    const char* what;
    bool socketFails;
    bool scheduleFails;
  };
  const Case cases[] = {{"socket", true, false}, {"schedule", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarquellPowerModule::resetForTesting();
    auto routes = std::make_shared<mqtest::FakeRoutes>();
    routes->present = true;
    routes->startFails = c.scheduleFails;
    // socketFails gives a null factory, so no route source can be made. scheduleFails makes the
    // source but fails its start.
    mqtest::useFakeRoutes(c.socketFails ? nullptr : routes);
    auto sink = std::make_shared<RecordingSink>();
    auto module = makeModule(sink);
    EXPECT_FALSE(module->isMonitoringReachability());
    EXPECT_FALSE(module->reachable());
    postWillSleep();
    EXPECT_EQ(sink->events(), Events{kSuspend}) << "sleep and wake work as before";
  }
}

TEST_F(MarquellPowerModuleTest, ANewInstanceTakesOverTheBarrierWhileTheEarlierOneKeepsObserving) {
  auto sinkA = std::make_shared<RecordingSink>();
  auto a = makeModule(sinkA);
  // Kept alive by the test and torn down in TearDown.
  extraInstances_.push_back(a);
  auto b = makeModule(sink_);
  // The most recently made instance becomes the active one.
  EXPECT_EQ(MarquellPowerModule::activeInstance(), b);

  MarquellPowerModule::beginGracefulShutdownWithCompletion(nullptr);
  dispatch::MainLoop::runUntilIdle();
  postWillSleep();
  // The barrier's terminate goes only to the active instance, but both instances still hear sleep.
  EXPECT_EQ(sink_->events(), (Events{kTerminate, kSuspend}));
  EXPECT_EQ(sinkA->events(), Events{kSuspend});
}

TEST_F(MarquellPowerModuleTest, AReplacedInstanceWithoutMonitoringEndsAndStopsObserving) {
  // With no routes, monitoring cannot start.
  mqtest::useFakeRoutes(nullptr);
  auto sinkA = std::make_shared<RecordingSink>();
  // The test holds only a weak pointer. The one strong reference left after makeModule returns is
  // the active-instance slot.
  std::weak_ptr<MarquellPowerModule> a = makeModule(sinkA);
  ASSERT_FALSE(a.expired()) << "held as the active instance";
  auto b = makeModule(sink_);
  // Once replaced by b, nothing holds a, so it is destroyed and no longer observes notifications.
  EXPECT_TRUE(a.expired());
  postWillSleep();
  EXPECT_TRUE(sinkA->events().empty());
  EXPECT_EQ(sink_->events(), Events{kSuspend});
}

TEST_F(MarquellPowerModuleTest, KernelDefaultRouteInANetworkNamespaceBecomesOnlineAndOffline) {
  mqtest::ScopedNetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no network namespace for this test: " << ns.error();
  net::setRouteSourceFactoryForTesting(nullptr);  // the real netlink socket

  auto module = makeModule(sink_);
  ASSERT_TRUE(module->isMonitoringReachability());
  EXPECT_FALSE(module->reachable()) << "a new namespace has no default route";

  ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"}));
  ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "lo"}));
  // Waits up to 20 seconds for the kernel's route message to arrive and be delivered.
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !sink_->events().empty(); }, 20.0));
  EXPECT_TRUE(module->reachable());
  ASSERT_TRUE(ns.ip({"route", "del", "default", "dev", "lo"}));
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return sink_->events().size() >= 2; }, 20.0));
  // Exactly one online and one offline event: bringing the link up adds none.
  EXPECT_EQ(sink_->events(), (Events{kOnline, kOffline}));

  // Monitoring ends while the thread is still in the namespace.
  MarquellPowerModule::resetForTesting();
}

}  // namespace
