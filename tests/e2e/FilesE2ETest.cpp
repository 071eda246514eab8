// The real host (its test build) making native views from JavaScript through
// NativeModules.UIManager, with a PDF made at test time.
#include <gtest/gtest.h>

#include <fstream>

#include "files/FakePortal.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/FileURL.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

using mqtest::HostProcess;
using mqtest::TempDir;

TEST(FilesE2E, JavaScriptMakesAPdfViewUnderTheRootViewAndFaultsAreConsoleErrors) {
  TempDir dir;
  pdftest::writePdf(dir.file("three.pdf"), 3);
  const std::string payload = foundation::base64Encode(pdftest::readFile(dir.file("three.pdf")));
  mqtest::makeBundle(dir.path(), R"JS(
const UI = NativeModules.UIManager;
AppRegistry.registerComponent('Marquell', () => (props) => {
  UI.createView(2, 'NoSuchView', 1, null);
  UI.createView(3, 'MQPdfKitView', 1, {style: {left: 0, top: 0, width: 600, height: 400}});
  UI.setChildren(1, [3]);
  UI.updateView(3, 'MQPdfKitView', {sourceBase64: ')JS" + payload + R"JS('});
  UI.updateView(3, 'MQPdfKitView', {backgroundColor: 12});
  UI.createView(1, 'RCTView', 1, null);
  try { UI.createView('4', 'RCTView', 1, null); } catch (e) { console.log('TypeError: ' + (e instanceof TypeError)); }
  console.log('CREATED');
  NativeModules.MarquellFileActionsModule.showSavePanel('a.txt').then((v) => console.log('HEADLESS SAVE ' + v));
  return null;
});
)JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("CREATED", 60)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("the tag is already taken", 30)) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 2): unknown view name \"NoSuchView\"")) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.updateView (tag 3): prop \"backgroundColor\" of \"MQPdfKitView\" must be a string"))
      << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 1): the tag is already taken")) << host.transcript();
  EXPECT_TRUE(host.hasLine("TypeError: true")) << host.transcript();
  EXPECT_FALSE(host.hasLine("UIManager.setChildren")) << host.transcript();
  EXPECT_TRUE(host.waitForLine("HEADLESS SAVE null", 30)) << "no portal, no session bus: cancel";
}

TEST(FilesE2E, PanelsAskTheFileChooserPortalOnTheSessionBus) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  TempDir dir;
  std::ofstream(dir.file("a b.txt")) << "hello";
  pdftest::writePdf(dir.file("c.pdf"), 1);
  portal.setAnswer({0, {ui::fileURLWithPath(dir.file("a b.txt")), ui::fileURLWithPath(dir.file("c.pdf"))}});
  mqtest::makeBundle(dir.path(), R"JS(
const F = NativeModules.MarquellFileActionsModule;
AppRegistry.registerComponent('Marquell', () => (props) => {
  (async () => {
    const picked = await F.openFilePicker({allowMultiSelection: true, allowedTypes: ['public.data']});
    console.log('PICKED ' + JSON.stringify(picked.map((r) => [r.name, r.size, r.type])));
    const saved = await F.showSavePanel('../../elsewhere/report.pdf');
    console.log('SAVED ' + saved);
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS");
  HostProcess::Options options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("SAVED", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine(R"(PICKED [["a b.txt",5,"text/plain"],["c.pdf",)")) << host.transcript();
  EXPECT_TRUE(host.hasLine("SAVED " + dir.file("a b.txt"))) << host.transcript();
  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "OpenFile");
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_EQ(asked[1].method, "SaveFile");
  EXPECT_EQ(asked[1].currentName, "report.pdf");
}
