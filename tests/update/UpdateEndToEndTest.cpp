// The real host binary updates itself: a bundle in a temporary application
// folder checks an HTTPS feed, installs a signed build, the host ends through
// the termination barrier, and the new bundle starts in its place.
#include <gtest/gtest.h>

#include <filesystem>

#include "UpdateTestSupport.h"

namespace {

std::string bundleSource(const std::string& version) {
  return R"JS(
const U = NativeModules.MarquellUpdaterModule;
const P = NativeModules.MarquellPowerModule;
new NativeEventEmitter(P).addListener('onPowerEvent', (e) => {
  if (e.kind !== 'terminate') return;
  console.log('terminate reached JavaScript');
  P.notifyGracefulShutdownComplete();
});
new NativeEventEmitter(U).addListener('marquell.update.progress', (e) => console.log('progress ' + e.kind));
AppRegistry.registerComponent('Marquell', () => () => {
  console.log('running version )JS" + version + R"JS( updater build ' + U.isUpdaterBuild);
  U.checkForUpdates().then((found) => {
    console.log('found ' + JSON.stringify(found));
    if (found) return U.installUpdate().then((ok) => console.log('installed ' + ok));
  }).catch((err) => console.log('failed ' + err.code + ' ' + err.message));
  return null;
});
)JS";
}

TEST(UpdateEndToEnd, TheHostInstallsASignedUpdateEndsThroughTheBarrierAndRunsTheNewBundle) {
  mqtest::UpdateServer server;
  mqtest::TestSigningKey key;
  mqtest::TempDir root("mqupdate-e2e");
  const std::string app = root.file("Marquell");
  mqtest::makeBundle(app, bundleSource("5"),
                     foundation::Value::object({{"CFBundleVersion", "5"},
                                                {"SUFeedURL", server.url("/appcast.xml")},
                                                {"SUPublicEDKey", key.publicKeyBase64()}}));
  std::string archive = mqtest::makeTarGz(mqtest::applicationEntries("6", bundleSource("6")));
  server.set("/Marquell-6.tar.gz", {200, archive});
  server.set("/appcast.xml", {200, mqtest::makeFeed({{"6", "1.6.0", "Faster search", server.url("/Marquell-6.tar.gz"),
                                                      std::to_string(archive.size()), key.sign(archive)}})});

  mqtest::HostProcess::Options options;
  options.binary = mqtest::hostPath();
  options.args = {"--login-item"};  // not repeated by the relaunch
  mqtest::HostProcess host(app, options);
  ASSERT_TRUE(host.waitForLine("running version 5 updater build true")) << host.transcript();
  ASSERT_TRUE(host.waitForLine(R"(found {"version":"1.6.0","notes":"Faster search"})")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("installed true")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("terminate reached JavaScript")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("running version 6 updater build true")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("found null")) << host.transcript();

  EXPECT_TRUE(host.hasLine("progress download"));
  EXPECT_TRUE(host.hasLine("progress installing"));
  EXPECT_EQ(mqtest::readWholeFile(app + "/Resources/main.jsbundle"), bundleSource("6"));
  for (const auto& entry : std::filesystem::directory_iterator(root.path()))
    EXPECT_EQ(entry.path().filename().string().find(".Marquell.update-"), std::string::npos) << entry.path();

  const std::string logs = host.home() + "/.local/share/marquell/Logs/";
  std::string journal = mqtest::readWholeFile(logs + "marquell-shutdown.log");
  size_t complete = journal.find("terminate: JS shutdown complete (clean)");
  ASSERT_NE(complete, std::string::npos) << journal;
  EXPECT_NE(journal.find("terminate: replyToApplicationShouldTerminate:YES", complete), std::string::npos) << journal;
  EXPECT_EQ(journal.find("PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY"), std::string::npos)
      << "the relaunched run found \"clean\" from the one before:\n" << journal;
  EXPECT_EQ(server.requests("/Marquell-6.tar.gz"), 1);

  // The relaunched host is an ordinary run: it ends through its own barrier.
  host.sendSignal(SIGTERM);
  auto status = host.waitForExit(20);
  ASSERT_TRUE(status) << host.transcript();
  EXPECT_TRUE(WIFEXITED(*status)) << host.transcript();
}

}  // namespace
