// The power module as JavaScript sees it in the running host: its name, its
// exported method, and "onPowerEvent" for a default route added and removed
// in a network namespace that the host runs in.
#include <gtest/gtest.h>

#include "support/HostProcess.h"
#include "support/ScopedNetworkNamespace.h"

namespace {

const char* kBundle = R"JS(
const P = NativeModules.MarquellPowerModule;
AppRegistry.registerComponent('Marquell', () => () => {
  (async () => {
    let threw = null;
    try { P.notifyGracefulShutdownComplete(1); } catch (e) { threw = e; }
    console.log('typed ' + (threw instanceof TypeError));
    console.log('plain ' + (P.notifyGracefulShutdownComplete() === undefined));
    new NativeEventEmitter(P).addListener('onPowerEvent', (e) => console.log('power ' + JSON.stringify(e)));
    // A round trip on the shared module queue: the listener is registered after it.
    await NativeModules.MarquellTestModule.resolveNothing();
    console.log('listening');
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS";

TEST(MarquellPowerModuleHostTest, JavaScriptHearsTheDefaultRouteComeAndGo) {
  mqtest::ScopedNetworkNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no network namespace for this test: " << ns.error();
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), kBundle);
  mqtest::HostProcess host(dir.path());  // forked from this thread: it runs in the namespace
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine("typed true")) << host.transcript();
  EXPECT_TRUE(host.hasLine("plain true")) << host.transcript();

  ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"}));
  ASSERT_TRUE(ns.ip({"route", "add", "default", "dev", "lo"}));
  EXPECT_TRUE(host.waitForLine(R"(power {"kind":"online"})", 30)) << host.transcript();
  ASSERT_TRUE(ns.ip({"route", "del", "default", "dev", "lo"}));
  EXPECT_TRUE(host.waitForLine(R"(power {"kind":"offline"})", 30)) << host.transcript();
  EXPECT_FALSE(host.hasLine("FAIL")) << host.transcript();
}

}  // namespace
