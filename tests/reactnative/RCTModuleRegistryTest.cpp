/*
 * Tests RCTModuleRegistry: argument checks before a method is dispatched, settling a promise only
 * once, making each module once (on the main thread when its registration asks for that), and
 * bounding how long invalidate waits for modules. Probe modules report through globals: call
 * counts and thread flags as atomics, and invalidation progress through a shared InvalidateSignals
 * that each stuck or quick instance copies when constructed. A manual clock scope lets the
 * invalidation test step past the registry's wait without sleeping, while a gate the test holds
 * keeps the stuck module's queue busy until it is opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/SystemLog.h"
#include "reactnative/RCTModuleRegistry.h"

namespace {

// Counts every call into RegistryProbeModule, so a refused call can be shown to have run nothing.
std::atomic<int> gCalls{0};
std::atomic<bool> gMadeOnMain{false};
std::atomic<bool> gRanOnSharedQueue{false};

class RegistryProbeModule : public rn::RCTBridgeModule {
 public:
  // Records whether construction happened on the main thread.
  RegistryProbeModule() { gMadeOnMain = dispatch::isMainThread(); }
  void take(std::string s, double n, std::optional<bool> flag, foundation::Object dict,
            rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
    ++gCalls;
    // Records whether the method body runs on the shared module queue.
    gRanOnSharedQueue = rn::RCTSharedModuleQueue()->isCurrent();
    // Echoes the arguments back, with null standing in for an absent flag.
    resolve(rn::Value::array({s, n, flag ? rn::Value(*flag) : rn::Value::null(), rn::Value(dict)}));
    // This reject and the second resolve come after the first resolve and must be ignored; the
    // settle-once test counts them.
    reject("LATE", "settled already", std::nullopt);
    resolve(rn::Value("again"));
  }
  void fire(std::string) { ++gCalls; }
};

rn::RCTModuleRegistrar<RegistryProbeModule> registrar{
    "RegistryProbeModule", "RegistryProbe", true,
    {rn::RCTMethod("take", &RegistryProbeModule::take), rn::RCTMethod("fire", &RegistryProbeModule::fire)}};

// What the stuck and the quick module report; each instance keeps the set
// it was made with, so a block that runs after its test has ended still
// reaches live objects.
struct InvalidateSignals {
  // holding is set when hold starts blocking, gate releases it, and each invalidated promise is
  // set from that module's invalidate.
  std::promise<void> holding, gate, quickInvalidated, stuckInvalidated;
  // Shared so hold can wait on it while the test keeps gate to set it.
  std::shared_future<void> opened = gate.get_future().share();
};
// Read by each StuckProbeModule and QuickProbeModule when constructed; the invalidation test sets
// it before making the registry and resets it at the end.
std::shared_ptr<InvalidateSignals> gInvalidateSignals;

// Its own queue, held by `hold` until the test opens the gate.
class StuckProbeModule : public rn::RCTBridgeModule {
 public:
  dispatch::QueuePtr methodQueue() override { return queue_; }
  // Blocks its module's serial queue until the gate opens; with no signals it returns at once.
  void hold() {
    if (!signals_) return;
    signals_->holding.set_value();
    signals_->opened.wait();
  }
  void invalidate() override {
    if (signals_) signals_->stuckInvalidated.set_value();
  }

 private:
  std::shared_ptr<InvalidateSignals> signals_ = gInvalidateSignals;
  // A serial queue of its own, so a blocked hold leaves the shared module queue free.
  dispatch::QueuePtr queue_ = dispatch::createSerialQueue("StuckProbe");
};

class QuickProbeModule : public rn::RCTBridgeModule {
 public:
  void invalidate() override {
    if (signals_) signals_->quickInvalidated.set_value();
  }

 private:
  std::shared_ptr<InvalidateSignals> signals_ = gInvalidateSignals;
};

rn::RCTModuleRegistrar<StuckProbeModule> stuckRegistrar{
    "StuckProbeModule", "StuckProbe", false, {rn::RCTMethod("hold", &StuckProbeModule::hold)}};
rn::RCTModuleRegistrar<QuickProbeModule> quickRegistrar{"QuickProbeModule", "QuickProbe", false};

// Waits up to within for the future; a zero wait just polls.
bool isReady(std::future<void>& future, std::chrono::seconds within = std::chrono::seconds(20)) {
  return future.wait_for(within) == std::future_status::ready;
}

}  // namespace

TEST(RCTModuleRegistry, ChecksArgumentsBeforeCallingAnything) {
  rn::RCTModuleRegistry registry;
  using V = rn::Value;
  struct Case {
    std::vector<V> args;
    bool ok;
  } cases[] = {
      {{V("s"), V(1), V(true), V::object()}, true},
      {{V("s"), V(1), V::null(), V::object()}, true},      // optional bool may be null
      {{V("s"), V(1), V(), V::object()}, true},            // ... or undefined
      {{V(1), V(1), V(true), V::object()}, false},         // number for string
      {{V("s"), V::null(), V(true), V::object()}, false},  // null for a number
      {{V("s"), V("1"), V(true), V::object()}, false},
      {{V("s"), V(1), V("yes"), V::object()}, false},
      {{V("s"), V(1), V(true), V::array()}, false},        // array for a dictionary
      {{V("s"), V(1), V(true)}, false},                    // too few
      {{V("s"), V(1), V(true), V::object(), V(0)}, false}, // too many
  };
  for (const auto& c : cases) {
    // gCalls before the call, so a refused call can be shown to have run nothing.
    int before = gCalls;
    std::promise<rn::Value> result;
    // invoke returns the error text at once for refused arguments and an empty optional otherwise;
    // the resolver then runs later on the module queue.
    auto error = registry.invoke("RegistryProbe", "take", c.args,
                                 [&](const rn::Value& v) { result.set_value(v); }, nullptr);
    EXPECT_EQ(!error.has_value(), c.ok) << rn::Value(c.args).toJson();
    if (error) {
      EXPECT_NE(error->find("RegistryProbe.take"), std::string::npos) << *error;
      EXPECT_NE(error->find("argument"), std::string::npos) << *error;
      // An empty sync block drains the shared queue, so any call wrongly queued has run before the
      // count is compared.
      rn::RCTSharedModuleQueue()->sync([] {});
      EXPECT_EQ(gCalls.load(), before);
    } else {
      auto future = result.get_future();
      ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(future.get()[0].asString(), "s");
    }
  }
  // Both flags are set as side effects of the accepted cases, so the checks come after the loop.
  EXPECT_TRUE(gMadeOnMain) << "a module that asks for main-queue set-up is made on the main thread";
  EXPECT_TRUE(gRanOnSharedQueue);
}

TEST(RCTModuleRegistry, PromisesSettleOnceAndTheInstanceIsMadeOnce) {
  rn::RCTModuleRegistry registry;
  auto first = registry.moduleForName("RegistryProbe");
  // A second lookup must return the same instance.
  EXPECT_EQ(first, registry.moduleForName("RegistryProbe"));
  EXPECT_EQ(registry.moduleForName("NoSuchModule"), nullptr);

  std::atomic<int> resolves{0}, rejects{0};
  std::promise<void> done;
  registry.invoke("RegistryProbe", "take", {rn::Value("x"), rn::Value(2), rn::Value(false), rn::Value::object()},
                  [&](const rn::Value&) { ++resolves; done.set_value(); },
                  [&](const std::string&, const std::string&, const std::optional<rn::Error>&) { ++rejects; });
  done.get_future().wait();
  // Draining the shared queue after the resolve lets the late reject and resolve run, so they
  // would show in the counts.
  rn::RCTSharedModuleQueue()->sync([] {});
  EXPECT_EQ(resolves.load(), 1);
  EXPECT_EQ(rejects.load(), 0);
}

TEST(RCTModuleRegistry, MakingAMainQueueModuleFromAnotherThreadWaitsForTheMainLoop) {
  rn::RCTModuleRegistry registry;
  // moduleForName runs on another thread; since this module asks for main-thread set-up, the call
  // can finish only while this thread runs the main loop.
  auto made = std::async(std::launch::async, [&] { return registry.moduleForName("RegistryProbe"); });
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
  EXPECT_NE(made.get(), nullptr);
  EXPECT_TRUE(gMadeOnMain);
}

TEST(RCTModuleRegistry, InvalidateWaitsForAModuleStuckOnItsQueueOnlyUpToTheBound) {
  auto signals = std::make_shared<InvalidateSignals>();
  // Set before the registry exists, so the modules it makes copy these signals.
  gInvalidateSignals = signals;
  auto holding = signals->holding.get_future();
  auto quick = signals->quickInvalidated.get_future();
  auto stuck = signals->stuckInvalidated.get_future();
  foundation::SystemLogCapture log;
  foundation::setSystemLogToStderr(false);
  // While the scope lives, the registry's deadline follows this clock, which moves only when
  // advanced.
  dispatch::ManualClock::Scope clock;

  auto registry = std::make_unique<rn::RCTModuleRegistry>();
  bool gateOpened = false;
  // invoke reports no error, and hold then blocks the stuck module's queue.
  ASSERT_FALSE(registry->invoke("StuckProbe", "hold", {}));
  ASSERT_TRUE(isReady(holding));
  ASSERT_TRUE(registry->moduleForName("QuickProbe"));
  // invalidate runs on another thread because it blocks until the stuck module finishes or the
  // bound passes.
  auto invalidated = std::async(std::launch::async, [&] { registry->invalidate(); });
  // Whatever fails below, the held queue moves on before `invalidated` is joined.
  std::shared_ptr<void> opening(nullptr, [&](void*) {
    if (!gateOpened) signals->gate.set_value();
  });
  // The deadline is set before any module's invalidate is queued.
  ASSERT_TRUE(isReady(quick));
  // The quick module counts as finished once the block that invalidated it
  // has returned, not when its invalidate runs: let the block end.
  rn::RCTSharedModuleQueue()->sync([] {});
  // One millisecond short of kInvalidateWait, invalidate must still be waiting on the stuck
  // module; the last millisecond releases it.
  clock->advance(rn::RCTModuleRegistry::kInvalidateWait - std::chrono::milliseconds(1));
  EXPECT_FALSE(isReady(invalidated, std::chrono::seconds(0)));
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(isReady(invalidated));
  EXPECT_TRUE(log.contains("[RCTModuleRegistry] StuckProbe did not finish invalidating in time; not waiting for it"));
  EXPECT_FALSE(log.contains("QuickProbe"));
  foundation::setSystemLogToStderr(true);

  // The registry is gone when the stuck queue moves on: the late invalidate
  // runs on what its block holds.
  registry.reset();
  // gateOpened is set before the gate so the guard's deleter does not set the promise a second
  // time.
  gateOpened = true;
  signals->gate.set_value();
  // The stuck module's invalidate runs after the registry is gone and still sets its signal.
  EXPECT_TRUE(isReady(stuck));
  gInvalidateSignals.reset();
}
