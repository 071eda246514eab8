// Reachability of the default route: targets, flags, change delivery on the
// main thread, through a fake route source and through the kernel's routes in
// a network namespace made by the test.
#include "platform/net/Reachability.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "support/FakeRouteSource.h"
#include "support/ScopedNetworkNamespace.h"

namespace {

// The port is zero and the inet_pton result is not checked; the function is used only with literal
// addresses.
sockaddr_in inetAddress(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return a;
}

// The IPv4 any address is how a target for the default route is asked for.
std::shared_ptr<net::Reachability> defaultRouteTarget() {
  sockaddr_in any = inetAddress("0.0.0.0");
  return net::Reachability::createWithAddress(reinterpret_cast<sockaddr*>(&any), sizeof any);
}

class ReachabilityTest : public ::testing::Test {
 protected:
  // The fake routes are installed before any target makes its route source.
  void SetUp() override { mqtest::useFakeRoutes(routes_); }
  void TearDown() override {
    // The real socket is restored for later tests, and queued deliveries are drained.
    net::setRouteSourceFactoryForTesting(nullptr);
    dispatch::MainLoop::runUntilIdle();
  }

  // Schedules `target` and records what its callback delivers, and on which thread.
  void record(const std::shared_ptr<net::Reachability>& target) {
    // Every delivery is recorded, and the thread flag stays set once any call arrives off the main
    // thread.
    target->setCallback([this](net::Reachability&, net::ReachabilityFlags flags) {
      delivered_.push_back(flags);
      if (!dispatch::isMainThread()) offMainThread_ = true;
    });
  }

  std::shared_ptr<mqtest::FakeRoutes> routes_ = std::make_shared<mqtest::FakeRoutes>();
  std::vector<net::ReachabilityFlags> delivered_;
  bool offMainThread_ = false;
};

TEST_F(ReachabilityTest, OnlyTheIPv4AnyAddressMakesATarget) {
  EXPECT_NE(defaultRouteTarget(), nullptr);

  sockaddr_in loopback = inetAddress("127.0.0.1");
  EXPECT_EQ(net::Reachability::createWithAddress(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), nullptr);
  sockaddr_in any = inetAddress("0.0.0.0");
  // One byte short is rejected, even with the right address.
  EXPECT_EQ(net::Reachability::createWithAddress(reinterpret_cast<sockaddr*>(&any), sizeof any - 1), nullptr);
  EXPECT_EQ(net::Reachability::createWithAddress(nullptr, 0), nullptr);
  sockaddr_in6 any6{};
  any6.sin6_family = AF_INET6;
  // The IPv6 any address makes no target, although an IPv6 default route still counts as reachable
  // in the kernel test.
  EXPECT_EQ(net::Reachability::createWithAddress(reinterpret_cast<sockaddr*>(&any6), sizeof any6), nullptr);

  mqtest::useFakeRoutes(nullptr);  // the route socket cannot be made
  EXPECT_EQ(defaultRouteTarget(), nullptr);
}

TEST_F(ReachabilityTest, FlagsFollowTheDefaultRouteAndAFailedReadIsReported) {
  auto target = defaultRouteTarget();
  ASSERT_TRUE(target);
  // Starting at 99 makes a written 0 visible.
  net::ReachabilityFlags flags = 99;
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, 0u);
  routes_->setPresent(true);
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, net::kReachabilityFlagsReachable);
  // An unreadable route state makes getFlags return false.
  routes_->setPresent(std::nullopt);
  EXPECT_FALSE(target->getFlags(flags));
}

TEST_F(ReachabilityTest, ChangesArriveOnTheMainThreadOncePerChange) {
  auto target = defaultRouteTarget();
  record(target);
  ASSERT_TRUE(target->scheduleWithMainRunLoop());
  EXPECT_FALSE(target->scheduleWithMainRunLoop()) << "already scheduled";

  // The baseline is taken at scheduling, so an announce with unchanged flags delivers nothing.
  routes_->announce();  // nothing changed since scheduling
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(delivered_.empty());

  routes_->setPresent(true);
  routes_->announce();
  EXPECT_TRUE(delivered_.empty()) << "delivered on a main-queue turn, not on the watcher's thread";
  // A burst of announces before one turn yields a single delivery.
  routes_->announce();  // a burst of messages is one turn
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(delivered_, std::vector<net::ReachabilityFlags>{net::kReachabilityFlagsReachable});

  // A failed read delivers nothing and keeps the last value, so the later change to absent arrives
  // as 0.
  routes_->setPresent(std::nullopt);  // unreadable: nothing to say
  routes_->announce();
  dispatch::MainLoop::runUntilIdle();
  routes_->setPresent(false);
  routes_->announce();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(delivered_, (std::vector<net::ReachabilityFlags>{net::kReachabilityFlagsReachable, 0}));
  EXPECT_FALSE(offMainThread_);
}

TEST_F(ReachabilityTest, UnschedulingStopsWatchingAndDropsAChangeOnItsWay) {
  auto target = defaultRouteTarget();
  record(target);
  ASSERT_TRUE(target->scheduleWithMainRunLoop());
  routes_->setPresent(true);
  routes_->announce();
  // Unscheduled after the announce but before the main-queue turn: the watcher stops and the
  // pending delivery is dropped.
  target->unscheduleFromMainRunLoop();
  EXPECT_FALSE(routes_->watched());
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(delivered_.empty());

  routes_->startFails = true;
  EXPECT_FALSE(target->scheduleWithMainRunLoop());
}

TEST_F(ReachabilityTest, KernelDefaultRouteInANetworkNamespace) {
  mqtest::ScopedNetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no network namespace for this test: " << ns.error();
  net::setRouteSourceFactoryForTesting(nullptr);  // the real netlink socket

  auto target = defaultRouteTarget();
  ASSERT_TRUE(target) << "netlink route socket";
  record(target);
  net::ReachabilityFlags flags = 99;
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, 0u) << "a new namespace has no default route";
  ASSERT_TRUE(target->scheduleWithMainRunLoop());

  ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"}));
  // Default routes that do not make the network reachable.
  ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "lo", "table", "100"}));
  ASSERT_TRUE(ns.ip({"route", "add", "blackhole", "default"}));
  // With a default route only in table 100 and a blackhole default, the flags are still 0: neither
  // route counts.
  ASSERT_TRUE(target->getFlags(flags));
  EXPECT_EQ(flags, 0u);
  ASSERT_TRUE(ns.ip({"route", "del", "blackhole", "default"}));

  ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "lo"}));
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return !delivered_.empty(); }, 20.0));
  EXPECT_EQ(delivered_, std::vector<net::ReachabilityFlags>{net::kReachabilityFlagsReachable});

  ASSERT_TRUE(ns.ip({"route", "del", "default", "dev", "lo"}));
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return delivered_.size() >= 2; }, 20.0));
  EXPECT_EQ(delivered_, (std::vector<net::ReachabilityFlags>{net::kReachabilityFlagsReachable, 0}));
  EXPECT_FALSE(offMainThread_);

  // A network with IPv6 only (where the kernel has IPv6).
  if (ns.ip({"-6", "route", "add", "default", "dev", "lo"})) {
    // An IPv6-only default route also counts as reachable. This part is skipped when ip -6 fails.
    EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return delivered_.size() >= 3; }, 20.0));
    EXPECT_EQ(delivered_.back(), net::kReachabilityFlagsReachable);
  }

  // Unscheduled while still inside the namespace, before ns is destroyed.
  target->unscheduleFromMainRunLoop();
}

}  // namespace
