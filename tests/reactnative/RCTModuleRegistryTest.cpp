#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/dispatch/MainLoop.h"
#include "reactnative/RCTModuleRegistry.h"

namespace {

std::atomic<int> gCalls{0};
std::atomic<bool> gMadeOnMain{false};
std::atomic<bool> gRanOnSharedQueue{false};

class RegistryProbeModule : public rn::RCTBridgeModule {
 public:
  RegistryProbeModule() { gMadeOnMain = dispatch::isMainThread(); }
  void take(std::string s, double n, std::optional<bool> flag, foundation::Object dict,
            rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
    ++gCalls;
    gRanOnSharedQueue = rn::RCTSharedModuleQueue()->isCurrent();
    resolve(rn::Value::array({s, n, flag ? rn::Value(*flag) : rn::Value::null(), rn::Value(dict)}));
    reject("LATE", "settled already", std::nullopt);
    resolve(rn::Value("again"));
  }
  void fire(std::string) { ++gCalls; }
};

rn::RCTModuleRegistrar<RegistryProbeModule> registrar{
    "RegistryProbeModule", "RegistryProbe", true,
    {rn::RCTMethod("take", &RegistryProbeModule::take), rn::RCTMethod("fire", &RegistryProbeModule::fire)}};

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
    int before = gCalls;
    std::promise<rn::Value> result;
    auto error = registry.invoke("RegistryProbe", "take", c.args,
                                 [&](const rn::Value& v) { result.set_value(v); }, nullptr);
    EXPECT_EQ(!error.has_value(), c.ok) << rn::Value(c.args).toJson();
    if (error) {
      EXPECT_NE(error->find("RegistryProbe.take"), std::string::npos) << *error;
      EXPECT_NE(error->find("argument"), std::string::npos) << *error;
      rn::RCTSharedModuleQueue()->sync([] {});
      EXPECT_EQ(gCalls.load(), before);
    } else {
      auto future = result.get_future();
      ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_EQ(future.get()[0].asString(), "s");
    }
  }
  EXPECT_TRUE(gMadeOnMain) << "a module that asks for main-queue set-up is made on the main thread";
  EXPECT_TRUE(gRanOnSharedQueue);
}

TEST(RCTModuleRegistry, PromisesSettleOnceAndTheInstanceIsMadeOnce) {
  rn::RCTModuleRegistry registry;
  auto first = registry.moduleForName("RegistryProbe");
  EXPECT_EQ(first, registry.moduleForName("RegistryProbe"));
  EXPECT_EQ(registry.moduleForName("NoSuchModule"), nullptr);

  std::atomic<int> resolves{0}, rejects{0};
  std::promise<void> done;
  registry.invoke("RegistryProbe", "take", {rn::Value("x"), rn::Value(2), rn::Value(false), rn::Value::object()},
                  [&](const rn::Value&) { ++resolves; done.set_value(); },
                  [&](const std::string&, const std::string&, const std::optional<rn::Error>&) { ++rejects; });
  done.get_future().wait();
  rn::RCTSharedModuleQueue()->sync([] {});
  EXPECT_EQ(resolves.load(), 1);
  EXPECT_EQ(rejects.load(), 0);
}

TEST(RCTModuleRegistry, MakingAMainQueueModuleFromAnotherThreadWaitsForTheMainLoop) {
  rn::RCTModuleRegistry registry;
  auto made = std::async(std::launch::async, [&] { return registry.moduleForName("RegistryProbe"); });
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10));
  EXPECT_NE(made.get(), nullptr);
  EXPECT_TRUE(gMadeOnMain);
}
